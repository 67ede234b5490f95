/*
 * Keeps one borrowed pointer, which is cleared when the instance it names is destroyed, so it does
 * not dangle.
 */
#include "foundation/AppInstance.h"

namespace {
CAppInstance* s_current = nullptr;
} // namespace

CAppInstance::~CAppInstance() {
    if (s_current == this) {
        s_current = nullptr;
    }
}

CAppInstance* CAppInstance::GetCurrent() { return s_current; }

void CAppInstance::SetCurrent(CAppInstance* instance) { s_current = instance; }
