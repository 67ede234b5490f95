// The report query of the built machine.
#include "driver/Orvane.h"

#include "driver/ReportQuery.h"

// The leading :: is needed because inside the class the bare name finds this method and not the
// free function. A memory without a code leaves its fact empty.
CStr COrvane::BuildReportQuery(bool full, CValues* rows) {
    ReportFacts facts;
    facts.systemRomCode = GetRomCode(nullptr);
    facts.extensionRomCode = GetRomCode("extrom");
    facts.cartridgeRomCode = GetRomCode("dvcrom");
    facts.fileVersion = GetFileVersionText();
    return ::BuildReportQuery(*this, facts, full, rows);
}
