// Command lines: the input is split as command-line text and run through both passes of the
// option engine over a table of every pattern form (optional parts, digit ranges, a trailing
// wildcard, options with values, a second-pass option and plain arguments); each argument is
// also matched against every pattern with queries allowed, and used as a usage query.
#include "FuzzSupport.h"

#include "foundation/Options.h"
#include "foundation/Serial.h"

#include <string>

namespace {

// The table is a chain of three nodes, the middle one with a null row pointer, so that the engine
// also has to step over a node without rows. The nodes point at each other inside the object, so a
// copied or moved FuzzOptions would still lead into the old one. The callbacks act only through
// the engine and list they are given, which lets them be static.
class FuzzOptions : public COptions {
  public:
    FuzzOptions()
        : m_first{kRows, &m_empty}, m_empty{nullptr, &m_last}, m_last{kMoreRows, nullptr} {}
    const OptionTableNode* GetOptionTable() override { return &m_first; }

    static bool OnFlag(COptions* options, CArgList* list, int index) {
        options->GetOptionName(list, index);
        return true;
    }
    static bool OnValue(COptions* options, CArgList* list, int index) {
        // Position 1 is the first word after the option; a null result is treated as a missing
        // value and makes the callback fail.
        const char* value = options->GetOptionArgument(list, index, 1);
        if (value == nullptr) {
            options->ReportMissingArgument(list, index);
            return false;
        }
        // An empty value, as "" on the command line gives, is reported but still returns true,
        // unlike a missing one.
        if (*value == '\0')
            options->ReportInvalidArgument(list, index, value);
        return true;
    }
    static bool OnTwoValues(COptions* options, CArgList* list, int index) {
        // Both values are fetched before either is tested, so the second lookup also runs when the
        // first found nothing. With "-set name" alone the report names position 2.
        const char* first = options->GetOptionArgument(list, index, 1);
        const char* second = options->GetOptionArgument(list, index, 2);
        if (first == nullptr || second == nullptr) {
            options->ReportMissingArgument(list, index, first == nullptr ? 1 : 2);
            return false;
        }
        return true;
    }
    static bool OnArgument(COptions*, CArgList* list, int index) {
        return list->TakeArg(index) != nullptr;
    }

    static const OptionRow kRows[];
    static const OptionRow kMoreRows[];

  private:
    OptionTableNode m_first;
    OptionTableNode m_empty;
    OptionTableNode m_last;
};

// Both "-sd3" and "-scsidisk7" fit the disk row, while "-sd8" falls outside its digit range. The
// End row stops the walk in the fuzz entry, which has no row count.
const OptionRow FuzzOptions::kRows[] = {
    {OptionKind::Title,    nullptr,              nullptr,      nullptr,                   "Orvane"          },
    {OptionKind::Usage,    nullptr,              nullptr,      nullptr,                   "orvane OPTION..."},
    {OptionKind::Function, nullptr,              nullptr,      nullptr,                   "Emulates"        },
    {OptionKind::Option,   "-pal",               nullptr,      &FuzzOptions::OnFlag,      "PAL video"       },
    {OptionKind::Option,   "-write[avi]",        "FILE",       &FuzzOptions::OnValue,     "AVI movie"       },
    {OptionKind::Option,   "-s[csi]d[isk][0-7]", "FILE",       &FuzzOptions::OnValue,     "SCSI disk"       },
    {OptionKind::Option,   "-set",               "NAME VALUE", &FuzzOptions::OnTwoValues, "Sets a value"    },
    {OptionKind::End,      nullptr,              nullptr,      nullptr,                   nullptr           },
};

// "-nohandler" also fits the wildcard row after it, and its own row has a null function.
const OptionRow FuzzOptions::kMoreRows[] = {
    {OptionKind::Text,     nullptr,            nullptr, nullptr,                  "Driver options:"},
    {OptionKind::Option,   "-b[oot]v[erbose]", nullptr, &FuzzOptions::OnFlag,     "Verbose boot"   },
    {OptionKind::Option,   "-nohandler",       nullptr, nullptr,                  "No handler"     },
    {OptionKind::Option,   "-no*",             nullptr, &FuzzOptions::OnFlag,     "Removes values" },
    {OptionKind::Argument, "-x[tra]",          "NAME",  &FuzzOptions::OnValue,    "Second pass"    },
    {OptionKind::Argument, nullptr,            "FILE",  &FuzzOptions::OnArgument, "File to open"   },
    {OptionKind::End,      nullptr,            nullptr, nullptr,                  nullptr          },
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy
    FuzzOptions options;
    {
        CArgList list(text.c_str());
        for (int i = 0; i < list.GetCount() && i < 64; ++i) {
            const char* argument = list.TakeArg(i);
            // The mark is cleared again so that the option and argument passes below still find
            // this argument.
            list.SetUsed(i, false);
            for (const OptionRow* rows : {FuzzOptions::kRows, FuzzOptions::kMoreRows}) {
                for (const OptionRow* row = rows; row->kind != OptionKind::End; ++row) {
                    // Headings, text rows and the plain argument row carry no pattern to match.
                    if (row->pattern == nullptr)
                        continue;
                    CStr capture;
                    MatchOptionPattern(argument, row->pattern, true, &capture);
                    GetOptionMatch(argument, row->pattern, false);
                }
            }
            if (i < 4) {
                CStringSerial usage;
                options.PrintUsage(&usage, 0, argument);
            }
        }
        // The argument pass works on the same list, and only after the option pass has succeeded.
        if (options.ParseOptions(&list))
            options.ParseArguments(&list);
    }
    CStringSerial usage;
    options.PrintUsage(&usage, -1, nullptr);
    return 0;
}
