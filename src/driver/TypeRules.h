// The type rules of "cditypes.rul": each rule names a type (a ROM type "*.rom", a board "*.brd",
// a model "*.mdl", an extension "*.ext" or a cartridge "*.dvc") and says, as alternatives of
// conditions, which OS-9 modules with which header fields a ROM image must hold to be of it.
#pragma once

#include "foundation/Str.h"

#include <cstdint>
#include <memory>
#include <vector>

class CRomModuleList;
class CSerial;
class CTypeRules;
struct CRomModule;

// Which field of a module record a condition looks at.
enum class ModuleField : int32_t {
    Name = 0,
    ImageOffset = 1,
    Type = 2,
    Revision = 3,
    Edition = 4,
    Size = 5,
    Crc = 6,
    Text = 7,
};

struct TypeCondition {
    static constexpr uint32_t kByte = 0x1;
    static constexpr uint32_t kWord = 0x2;
    static constexpr uint32_t kLong = 0x4;
    static constexpr uint32_t kText = 0x8;
    static constexpr uint32_t kEqual = 0x10;
    static constexpr uint32_t kLess = 0x20;
    static constexpr uint32_t kGreater = 0x40;
    static constexpr uint32_t kTextEqual = 0x80;
    static constexpr uint32_t kFirst = 0x100;  // first condition of an alternative
    static constexpr uint32_t kAlways = 0x200; // written "::" before a word
    static constexpr uint32_t kNegated = 0x400;

    uint32_t flags = 0;
    ModuleField field = ModuleField::Name;
    uint32_t number = 0;
    CStr text;
};

class CTypeRule {
  public:
    CTypeRule(const char* name, const char* description, bool quiet);

    void AddCondition(const TypeCondition& condition) { m_conditions.push_back(condition); }
    // Whether the module list holds what one of the alternatives asks for, looking at the
    // modules that lie inside [base, base + length).
    bool Match(const CRomModuleList& modules, uint32_t base, uint32_t length,
               const CTypeRules& rules) const;

    const CStr& GetName() const { return m_name; }
    const CStr& GetDescription() const { return m_description; }
    bool IsQuiet() const { return m_quiet; }
    int GetConditionCount() const { return static_cast<int>(m_conditions.size()); }
    const TypeCondition& GetCondition(int index) const { return m_conditions[size_t(index)]; }

  private:
    friend class CTypeRules;
    bool MatchAt(const CRomModuleList& modules, uint32_t base, uint32_t length,
                 const CTypeRules& rules, int depth) const;
    bool MatchWord(const TypeCondition& condition, const CRomModuleList& modules, uint32_t base,
                   uint32_t length, const CTypeRules& rules, int depth,
                   const CRomModule*& current) const;

    CStr m_name;
    CStr m_description;
    bool m_quiet;
    std::vector<TypeCondition> m_conditions; // file order
    // Set while the rule is being evaluated: a rule that refers back to itself through others
    // does not match again, so cycles end.
    mutable bool m_evaluating = false;
};

class CTypeRules {
  public:
    // Rules that refer to rules nest at most this deep.
    static constexpr int kMaxDepth = 32;

    CTypeRules() = default;
    CTypeRules(const CTypeRules&) = delete;
    CTypeRules& operator=(const CTypeRules&) = delete;

    // Reads the whole stream; returns the number of type headers read, duplicates included.
    int Parse(CSerial* stream);
    // The rule whose name equals the name byte for byte, or null.
    CTypeRule* Find(const char* name) const;
    void Add(std::unique_ptr<CTypeRule> rule);
    CTypeRule* GetAt(int index) const;
    int GetCount() const { return static_cast<int>(m_rules.size()); }
    // The first rule whose name matches the pattern (every rule for null) and whose conditions
    // hold; each later non-quiet rule that also holds is reported as a multiple match.
    CTypeRule* FindMatch(const CRomModuleList& modules, uint32_t base, uint32_t length,
                         const char* pattern) const;

  private:
    // True when the line was a type header.
    bool ParseLine(const char* line);

    std::vector<std::unique_ptr<CTypeRule>> m_rules; // file order
    CTypeRule* m_current = nullptr;                  // rule that conditions go to
    std::unique_ptr<CTypeRule> m_discarded;          // a duplicate header's rule, parsed then lost
};
