/*
 * Turns rule text into condition lists and tests them against the modules of a ROM image. Parse
 * hands each line to ParseLine, which opens a rule or adds the line's conditions, as one
 * alternative, to the rule in m_current. FindMatch calls Match, which sets up an evaluation budget
 * for MatchAt; name conditions go on to MatchWord, which may call MatchAt of other rules. Names of
 * other rules are looked up during matching, not parsing, so a rule may refer to one defined
 * further down.
 */
#include "driver/TypeRules.h"

#include "driver/RomModules.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "foundation/Wildcard.h"

#include <cctype>
#include <cstring>

namespace {

// '*' and '.' are absent, so *.rom stays one word; '#' is present, so name#3 splits into a word
// and an edition condition.
constexpr const char* kDelimiters = " \t\r\n~!@#$%^&()|:<=>/\\";

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// strchr also finds the terminating zero, so without the first test the line's end would count as
// a delimiter.
bool IsDelimiter(char c) { return c != 0 && std::strchr(kDelimiters, c) != nullptr; }
bool IsLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// One unsigned number as scanf's "%u" or "%x" reads it: blanks, a sign, for hexadecimal an
// optional 0x, then digits. Nothing is consumed when no digit follows. A number past 32 bits
// sets overflow and reads as 0xFFFFFFFF.
bool ReadNumber(const char*& cursor, int radix, uint32_t& number, bool& overflow) {
    const char* p = cursor;
    while (IsBlank(*p) && !IsLineEnd(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The prefix is skipped only when a hexadecimal digit follows: "0xg" reads as 0 and leaves the
    // cursor on the x.
    if (radix == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16)
        p += 2;
    if (DigitValue(*p) >= radix)
        return false;
    uint64_t value = 0;
    overflow = false;
    while (DigitValue(*p) < radix) {
        value = value * uint64_t(radix) + uint64_t(DigitValue(*p++));
        // Clamping at each digit keeps the 64-bit product from wrapping, however many digits
        // follow: 4294967296 becomes 0xFFFFFFFF, and so does any longer number.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    number = uint32_t(value);
    if (negative && !overflow)
        number = uint32_t(0u - number);
    cursor = p;
    return true;
}

struct MatchContext {
    int evaluations = 0;
    bool reported = false;
};

// Rule references cost at most this many rule evaluations per top-level match, so that a rules
// file whose rules all refer to each other cannot make identification run for ages.
constexpr int kMaxEvaluations = 100000;

// Points to a local of the outermost Match on this thread, so Match must restore it before
// returning; the next top-level match then counts from zero.
thread_local MatchContext* s_context = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// Rules

CTypeRule::CTypeRule(const char* name, const char* description, bool quiet)
    : m_name(name), m_description(description), m_quiet(quiet) {}

bool CTypeRule::Match(const CRomModuleList& modules, uint32_t base, uint32_t length,
                      const CTypeRules& rules) const {
    MatchContext context;
    MatchContext* outer = s_context;
    if (outer == nullptr)
        s_context = &context;
    const bool result = MatchAt(modules, base, length, rules, 0);
    s_context = outer;
    return result;
}

bool CTypeRule::MatchAt(const CRomModuleList& modules, uint32_t base, uint32_t length,
                        const CTypeRules& rules, int depth) const {
    // An empty rule, a rule already under evaluation further up and a chain deeper than kMaxDepth
    // all count as no match. Under a negated name condition that refusal can make the condition
    // hold.
    if (m_conditions.empty() || m_evaluating || depth > CTypeRules::kMaxDepth)
        return false;
    if (s_context != nullptr && ++s_context->evaluations > kMaxEvaluations) {
        if (!s_context->reported)
            ErrorMessage("Type rules refer to each other too often at '%s'", m_name.GetText());
        s_context->reported = true;
        return false;
    }
    m_evaluating = true;
    bool value = true;
    bool started = false;
    const CRomModule* current = nullptr;
    for (const TypeCondition& condition : m_conditions) {
        // The first condition of a line closes the alternative before it. If that one held, the
        // rule holds and the rest is skipped; otherwise value and current start over, so a module
        // found for one line is never used by the next.
        if (condition.flags & TypeCondition::kFirst) {
            if (started && value)
                break;
            value = true;
            current = nullptr;
        }
        started = true;
        // Stays false for an attribute condition while no module is current, for example after a
        // word that matched only a rule; negated, such a condition holds.
        bool outcome = false;
        if (condition.field == ModuleField::Name) {
            outcome = MatchWord(condition, modules, base, length, rules, depth, current);
        } else if (current != nullptr) {
            uint32_t mask = 0;
            if (condition.field == ModuleField::Text) {
                if (current->text == condition.text)
                    mask = TypeCondition::kTextEqual;
            } else {
                uint32_t field = 0;
                switch (condition.field) {
                case ModuleField::ImageOffset:
                    field = current->imageOffset;
                    break;
                case ModuleField::Type:
                    field = current->type;
                    break;
                case ModuleField::Revision:
                    field = current->revision;
                    break;
                case ModuleField::Edition:
                    field = current->edition;
                    break;
                case ModuleField::Size:
                    field = current->size;
                    break;
                case ModuleField::Crc:
                    field = current->crc;
                    break;
                default:
                    break;
                }
                // One of three bits gets set, and the condition holds if it asked for that bit.
                // "#>=3" asks for kGreater and kEqual: edition 5 sets kGreater and passes, edition
                // 2 sets kLess and fails.
                if (field == condition.number)
                    mask |= TypeCondition::kEqual;
                if (field < condition.number)
                    mask |= TypeCondition::kLess;
                if (field > condition.number)
                    mask |= TypeCondition::kGreater;
            }
            outcome = (condition.flags & mask) != 0;
        }
        if (condition.flags & TypeCondition::kNegated)
            outcome = !outcome;
        value = value && outcome;
    }
    // The loop above is left only by its end or by break, so this line is reached; a flag left set
    // would make the rule fail from then on.
    m_evaluating = false;
    return value;
}

// A word holds when another rule of a matching name holds or a matching module lies wholly inside
// the range. The modules are searched even after a rule matched, because the attribute conditions
// that follow need current.
bool CTypeRule::MatchWord(const TypeCondition& condition, const CRomModuleList& modules,
                          uint32_t base, uint32_t length, const CTypeRules& rules, int depth,
                          const CRomModule*& current) const {
    const char* pattern = condition.text.GetText();
    bool found = false;
    for (int i = 0; i < rules.GetCount(); i++) {
        const CTypeRule* rule = rules.GetAt(i);
        if (rule != this && MatchWildcard(pattern, rule->GetName().GetText()) &&
            rule->MatchAt(modules, base, length, rules, depth + 1)) {
            found = true;
            break;
        }
    }
    const CRomModule* module = nullptr;
    // The sums are 64-bit because a size read from a header could wrap a 32-bit end. With base 0
    // and length 0x80000, a module at 0x7FF00 of size 0x200 ends at 0x80100 and is left out.
    const uint64_t limit = uint64_t(base) + length;
    for (int i = 0; i < modules.GetCount(); i++) {
        const CRomModule* candidate = modules.GetAt(i);
        if (MatchWildcard(pattern, candidate->name.GetText()) && candidate->imageOffset >= base &&
            uint64_t(candidate->imageOffset) + candidate->size <= limit) {
            // The first fitting module in image order is taken; attribute conditions are not tried
            // on a later one of the same name.
            module = candidate;
            break;
        }
    }
    // A "::" word holds whatever was found and leaves current alone, so attribute conditions after
    // it still look at the earlier module.
    if (condition.flags & TypeCondition::kAlways)
        return true;
    current = module;
    return found || module != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Rule set

CTypeRule* CTypeRules::Find(const char* name) const {
    for (const auto& rule : m_rules)
        if (rule->GetName() == (name ? name : ""))
            return rule.get();
    return nullptr;
}

void CTypeRules::Add(std::unique_ptr<CTypeRule> rule) {
    if (rule)
        m_rules.push_back(std::move(rule));
}

CTypeRule* CTypeRules::GetAt(int index) const {
    return (index >= 0 && index < GetCount()) ? m_rules[size_t(index)].get() : nullptr;
}

CTypeRule* CTypeRules::FindMatch(const CRomModuleList& modules, uint32_t base, uint32_t length,
                                 const char* pattern) const {
    CTypeRule* result = nullptr;
    // The loop goes on after the first match just to report others. Being quiet silences a later
    // rule's report, but a quiet rule that matches first is still the result.
    for (const auto& rule : m_rules) {
        if (pattern != nullptr && !MatchWildcard(pattern, rule->GetName().GetText()))
            continue;
        if (!rule->Match(modules, base, length, *this))
            continue;
        if (result == nullptr)
            result = rule.get();
        else if (!rule->IsQuiet())
            ErrorMessage("Multiple match: %s %s", result->GetName().GetText(),
                         rule->GetName().GetText());
    }
    return result;
}

int CTypeRules::Parse(CSerial* stream) {
    // Conditions before this stream's first header must not reach the last rule of an earlier
    // call; with null they are reported and dropped.
    m_current = nullptr;
    if (stream == nullptr)
        return 0;
    int headers = 0;
    CStr line;
    for (;;) {
        // Emptied so that the test below concerns this read alone: a negative result that still
        // brought text is parsed as a line.
        line.Empty();
        if (stream->ReadLineString(&line) < 0 && line.IsEmpty())
            break;
        if (ParseLine(line.GetText()))
            headers++;
    }
    return headers;
}

// Each round takes one token: a first word followed by ':' makes the line a header, anything else
// becomes a condition of m_current. False also covers blank lines, comments and lines given up
// after an error.
bool CTypeRules::ParseLine(const char* line) {
    const char* p = line;
    bool firstToken = true;
    bool lineHasCondition = false;
    bool reportedBad = false;
    for (;;) {
        while (IsBlank(*p))
            p++;
        if (*p == 0)
            return false;
        // A '*' before a blank, the line end or a second '*' starts a comment.
        if (*p == '*' && (IsLineEnd(p[1]) || IsBlank(p[1]) || p[1] == '*'))
            return false;
        TypeCondition condition;
        if (!firstToken) {
            if (p[0] == ':' && p[1] == ':') {
                condition.flags |= TypeCondition::kAlways;
                p += 2;
            } else if (p[0] == ':') {
                p++;
            }
        }
        if (*p == '!') {
            condition.flags |= TypeCondition::kNegated;
            p++;
        }
        const char* wordStart = p;
        while (*p != 0 && !IsDelimiter(*p))
            p++;
        const CStr word(wordStart, int(p - wordStart), false);

        if (firstToken && !word.IsEmpty() && !(condition.flags & TypeCondition::kNegated)) {
            const char* q = p;
            while (IsBlank(*q))
                q++;
            // A condition line therefore cannot have ':' after its first word: "a:b" opens a rule
            // a with the description b.
            if (*q == ':') {
                const bool quiet = q[1] == ':';
                q += quiet ? 2 : 1;
                while (IsBlank(*q) && !IsLineEnd(*q))
                    q++;
                const char* end = q;
                while (!IsLineEnd(*end))
                    end++;
                auto rule = std::make_unique<CTypeRule>(
                    word.GetText(), CStr(q, int(end - q), false).GetText(), quiet);
                // Taken before the move empties the pointer; the rule itself stays at its address.
                // A duplicate also needs an owner, because the condition lines below it still go
                // through m_current, so m_discarded keeps it until the next duplicate.
                m_current = rule.get();
                if (Find(word.GetText()) != nullptr) {
                    ErrorMessage("Type '%s' already defined", word.GetText());
                    m_discarded = std::move(rule);
                } else {
                    Add(std::move(rule));
                }
                return true;
            }
        }
        firstToken = false;
        if (m_current == nullptr) {
            ErrorMessage("Type not specified");
            return false;
        }
        // Tied to the first stored condition, not the first token, so a passed-over character does
        // not lose the alternative's start.
        if (!lineHasCondition)
            condition.flags |= TypeCondition::kFirst;

        if (!word.IsEmpty()) {
            condition.field = ModuleField::Name;
            condition.flags |= TypeCondition::kText | TypeCondition::kTextEqual;
            condition.text = word;
            m_current->AddCondition(condition);
            lineHasCondition = true;
            continue;
        }

        // An attribute condition, chosen by its first character.
        int radix = 10;
        bool chosen = true;
        switch (*p) {
        case '@':
            condition.field = ModuleField::ImageOffset;
            condition.flags |= TypeCondition::kLong;
            radix = 16;
            p++;
            break;
        case '%':
            condition.field = ModuleField::Type;
            condition.flags |= TypeCondition::kByte;
            p++;
            break;
        case '/':
            condition.field = ModuleField::Revision;
            condition.flags |= TypeCondition::kByte;
            radix = 16;
            p++;
            break;
        case '~':
            condition.field = ModuleField::Text;
            condition.flags |= TypeCondition::kText;
            p++;
            break;
        case '#':
            condition.field = ModuleField::Edition;
            condition.flags |= TypeCondition::kWord;
            p++;
            break;
        case '$':
            condition.field = ModuleField::Crc;
            condition.flags |= TypeCondition::kLong;
            radix = 16;
            p++;
            break;
        case '=':
        case '<':
        case '>':
            // The operator chooses the size and stays to be read as the operator.
            condition.field = ModuleField::Size;
            condition.flags |= TypeCondition::kLong;
            radix = 16;
            break;
        default:
            chosen = false;
            break;
        }
        if (!chosen) {
            // A delimiter that chooses nothing: passed over, reported once a line.
            if (!reportedBad) {
                const char* end = line;
                while (!IsLineEnd(*end))
                    end++;
                ErrorMessage("Bad condition in '%.*s'", int(end - line), line);
            }
            reportedBad = true;
            // A lone '!' or ':' at the line's end: nothing follows it.
            if (*p == 0)
                return false;
            p++;
            continue;
        }
        uint32_t operators = 0;
        // The signs combine in any order: "=<" equals "<=", and "<>" accepts every value but the
        // number itself.
        auto readOperators = [&] {
            for (;; p++) {
                if (*p == '=')
                    operators |= TypeCondition::kEqual;
                else if (*p == '<')
                    operators |= TypeCondition::kLess;
                else if (*p == '>')
                    operators |= TypeCondition::kGreater;
                else
                    return;
            }
        };
        readOperators();
        if (condition.field == ModuleField::Text) {
            const char quote = *p;
            // Quotes let the text contain blanks and delimiters; if the closing one is absent, the
            // text runs to the line end.
            if (quote == '"' || quote == '\'') {
                const char* start = ++p;
                while (!IsLineEnd(*p) && *p != quote)
                    p++;
                condition.text = CStr(start, int(p - start), false);
                if (*p == quote)
                    p++;
            } else {
                const char* start = p;
                while (*p != 0 && !IsDelimiter(*p))
                    p++;
                condition.text = CStr(start, int(p - start), false);
            }
            condition.flags |= operators ? operators : TypeCondition::kTextEqual;
        } else {
            // A mark here overrides the attribute's own radix. Sizes are hexadecimal by default,
            // so ">=1000" means 4096 and ">=#1000" means 1000.
            if (*p == '#') {
                radix = 10;
                p++;
            }
            if (*p == '$') {
                radix = 16;
                p++;
            }
            readOperators();
            const char* numberStart = p;
            bool overflow = false;
            // Without digits the number is 0xFFFFFFFF, which the 8-bit type and revision and the
            // 16-bit edition cannot reach, so a plain equality on them fails.
            if (!ReadNumber(p, radix, condition.number, overflow))
                condition.number = 0xFFFFFFFF;
            if (overflow)
                ErrorMessage("Number %.*s out of range", int(p - numberStart), numberStart);
            condition.flags |= operators ? operators : TypeCondition::kEqual;
        }
        m_current->AddCondition(condition);
        lineHasCondition = true;
    }
}
