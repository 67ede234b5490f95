/*
 * Decides whether a port's type is, or descends from, a requested type.
 */
#include "machine/ports/Port.h"

CPort::~CPort() = default;

bool IsPortTypeOf(const PortType* type, const PortType* base) {
    if (base == nullptr) {
        return false;
    }
    // Pointer against Input fails on the first pass and matches on its parent; a root's null
    // parent ends the walk.
    for (; type != nullptr; type = type->parent) {
        if (type == base) {
            return true;
        }
    }
    return false;
}

CPort* CastPort(CPort* port, const PortType* type) {
    return port != nullptr && IsPortTypeOf(port->GetPortType(), type) ? port : nullptr;
}

const CPort* CastPort(const CPort* port, const PortType* type) {
    return port != nullptr && IsPortTypeOf(port->GetPortType(), type) ? port : nullptr;
}
