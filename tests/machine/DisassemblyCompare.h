// Compares the formatter's Motorola-syntax text with the MIT-syntax text of Debian's m68k
// objdump: both are brought to one canonical form (lower case, the mnemonic without its size
// point, every memory operand as "(disp,base,index)", register lists expanded register by
// register, numbers kept apart), then the forms are compared and the numbers are compared by
// value. A hexadecimal number of ours with k digits equals any number that agrees with it in
// its low 4k bits, since objdump prints immediates signed and addresses sign-extended.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace disasm_compare {

// A number taken out of an operand. The count of hexadecimal digits gives the width at which it is
// compared: "$fff8" has 4 digits and so stands for 16 bits.
struct Number {
    int64_t value = 0;
    int hexDigits = 0; // 0: compared exactly
};

// The operand text keeps the shape and the numbers stand apart, in the order of their "N" marks,
// so the same position in two equal shapes names the same number. Ours "$10(a0)" and theirs
// "%a0@(16)" both become "(N,a0)" with the value 16.
struct Canonical {
    std::string mnemonic;
    std::vector<std::string> operands; // numbers stand as "N"
    std::vector<Number> numbers;
};

inline std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits at commas outside parentheses.
inline std::vector<std::string> SplitOperands(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // Empty text gives no operand at all, while a trailing comma still gives a last, empty one:
    // "d0," becomes "d0" and "".
    if (!part.empty() || !parts.empty())
        parts.push_back(part);
    return parts;
}

// Register number 0-15 of a name ("d3", "a6", "fp", "sp", "a7"), or -1.
inline int RegisterNumber(const std::string& name) {
    if (name == "sp" || name == "a7")
        return 15;
    if (name == "fp")
        return 14;
    if (name.size() == 2 && (name[0] == 'd' || name[0] == 'a') && name[1] >= '0' && name[1] <= '7')
        return (name[0] == 'a' ? 8 : 0) + (name[1] - '0');
    return -1;
}

// The reverse of RegisterNumber, with one spelling per register: "a7" and "sp" both come out as
// "sp", "fp" and "a6" both as "a6".
inline std::string RegisterText(int number) {
    if (number == 15)
        return "sp";
    return std::string(1, number < 8 ? 'd' : 'a') + std::to_string(number & 7);
}

// Names that are not among the sixteen numbered registers, such as "sr", pass through unchanged.
inline std::string CanonicalRegister(const std::string& name) {
    const int number = RegisterNumber(name);
    return number >= 0 ? RegisterText(number) : name;
}

// "d0/d2-d3/a0-a6" (ours) or "d0/d2/a0-fp" (objdump, % already removed) as a list of every
// register; empty when the text is no list.
inline std::string ExpandList(const std::string& text) {
    // A single register is not treated as a list; the callers bring it to the same spelling
    // through CanonicalRegister.
    if (text.find('/') == std::string::npos && text.find('-') == std::string::npos)
        return "";
    uint32_t mask = 0;
    size_t start = 0;
    // The last group sets end to the text size, so start moves one past it and the loop ends. A
    // trailing slash leaves an empty group, which is rejected as no register.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string group = text.substr(start, end - start);
        const size_t dash = group.find('-');
        const int first = RegisterNumber(group.substr(0, dash));
        const int last = dash == std::string::npos ? first : RegisterNumber(group.substr(dash + 1));
        // This also turns away operands that merely contain a dash: in "-(sp)" the part before the
        // dash is empty and gives -1.
        if (first < 0 || last < 0 || last < first)
            return "";
        // Collecting into a mask removes duplicates and fixes the order, so "a0/d2-d3" and
        // "d2/d3/a0" both end as "d2/d3/a0". A range may run from data into address registers:
        // "d6-a1" covers numbers 6 to 9.
        for (int r = first; r <= last; ++r)
            mask |= 1u << r;
        start = end + 1;
    }
    std::string list;
    for (int r = 0; r < 16; ++r) {
        if (mask & (1u << r))
            list += (list.empty() ? "" : "/") + RegisterText(r);
    }
    return list;
}

// Index "d5.w*2" (ours) or "d5:w:2" (objdump): register, size, scale when not 1.
inline std::string CanonicalIndex(std::string text) {
    // With colons turned into points, one parser serves both spellings: "d5.w*4" and "d5:w:4" both
    // become "d5.w*4".
    for (char& c : text)
        if (c == ':')
            c = '.';
    const size_t dot = text.find('.');
    std::string reg = text.substr(0, dot);
    // An index written without a size counts as a word index, so "d5" becomes "d5.w".
    std::string size = "w", scale;
    if (dot != std::string::npos) {
        std::string rest = text.substr(dot + 1);
        size = rest.substr(0, 1);
        const size_t mark = rest.find_first_of("*.");
        if (mark != std::string::npos)
            scale = rest.substr(mark + 1);
    }
    return CanonicalRegister(reg) + "." + size + (scale.empty() || scale == "1" ? "" : "*" + scale);
}

// Numbers of our text: "$HEX" (with its digits), "-$HEX", decimal.
inline bool ParseOurNumber(const std::string& text, Number& number) {
    if (text.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i < text.size() && text[i] == '$') {
        const std::string digits = text.substr(i + 1);
        // Capital digits are refused, so the text must be lowered first, as FromOurs does.
        if (digits.empty() || digits.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        // The unsigned conversion accepts all 64 bits; strtoll would clamp values with the top bit
        // set.
        number.value = static_cast<int64_t>(std::strtoull(digits.c_str(), nullptr, 16));
        // A written minus sign already gives the true value, so "-$8" is compared exactly as -8,
        // while "$fff8" keeps its 4 digits and can match -8 by its low 16 bits.
        number.hexDigits = negative ? 0 : static_cast<int>(digits.size());
    } else {
        const std::string digits = text.substr(i);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        number.value = std::strtoll(digits.c_str(), nullptr, 10);
        number.hexDigits = 0;
    }
    if (negative)
        number.value = -number.value;
    return true;
}

// Numbers of objdump's text: "0xHEX", decimal with a sign, or (hexPlain) bare hexadecimal of
// 64 bits, as it prints the displacement of the indexed modes.
inline bool ParseTheirNumber(const std::string& text, bool hexPlain, Number& number) {
    if (text.empty())
        return false;
    // The width for a comparison comes from our side, so this count stays 0.
    number.hexDigits = 0;
    if (text.rfind("0x", 0) == 0) {
        number.value = static_cast<int64_t>(std::strtoull(text.c_str() + 2, nullptr, 16));
        return text.size() > 2 &&
               text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
    }
    // The flag decides the base: "10" is 16 with it and 10 without. Bare "fffffffffffffff8" wraps
    // to -8 in the signed value.
    if (hexPlain) {
        if (text.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        number.value = static_cast<int64_t>(std::strtoull(text.c_str(), nullptr, 16));
        return true;
    }
    const size_t start = text[0] == '-' ? 1 : 0;
    if (text.size() == start || text.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    number.value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// Adds the mark and the number together, which keeps the marks and the list in step.
inline void AddNumber(Canonical& c, std::string& operand, const Number& n) {
    operand += "N";
    c.numbers.push_back(n);
}

// One operand of ours.
inline std::string OurOperand(Canonical& c, const std::string& text) {
    std::string op;
    const std::string list = ExpandList(text);
    if (!list.empty() && text.find('(') == std::string::npos)
        return list;
    // An immediate that is no number keeps its text, so it is then compared as part of the shape.
    if (text[0] == '#') {
        Number n;
        op = "#";
        if (ParseOurNumber(text.substr(1), n))
            AddNumber(c, op, n);
        else
            op += text.substr(1);
        return op;
    }
    const size_t open = text.find('(');
    if (open == std::string::npos) {
        Number n;
        if (ParseOurNumber(text, n)) {
            AddNumber(c, op, n);
            return op;
        }
        return CanonicalRegister(text);
    }
    // [-]disp(inner)[+]
    const size_t close = text.rfind(')');
    std::string prefix = text.substr(0, open);
    const std::string suffix = text.substr(close + 1);
    std::vector<std::string> inner = SplitOperands(text.substr(open + 1, close - open - 1));
    std::string pre;
    // A lone minus is the predecrement sign, while a minus with digits belongs to the
    // displacement: "-(a7)" becomes "-(sp)", but "-$8(a6)" becomes "(N,a6)" with -8.
    if (prefix == "-") {
        pre = "-";
        prefix.clear();
    }
    op = pre + "(";
    bool first = true;
    // Puts the comma before each item but the first, so a displacement ahead of the parenthesis
    // and one inside it give the same form: "8(a0)" and "(8,a0)" both become "(N,a0)".
    auto separator = [&] {
        if (!first)
            op += ",";
        first = false;
    };
    if (!prefix.empty()) {
        Number n;
        separator();
        if (ParseOurNumber(prefix, n))
            AddNumber(c, op, n);
        else
            op += prefix;
    }
    for (size_t i = 0; i < inner.size(); ++i) {
        separator();
        Number n;
        if (i == 0 && ParseOurNumber(inner[i], n))
            AddNumber(c, op, n);
        else if (inner[i] == "pc" || inner[i] == "zpc" || RegisterNumber(inner[i]) >= 0)
            op += inner[i] == "pc" || inner[i] == "zpc" ? inner[i] : CanonicalRegister(inner[i]);
        else
            op += CanonicalIndex(inner[i]);
    }
    return op + ")" + suffix;
}

inline Canonical FromOurs(const std::string& line) {
    Canonical c;
    const std::string text = Lower(line);
    const size_t space = text.find(' ');
    c.mnemonic = text.substr(0, space);
    // Removes the size point, so "move.w" becomes "movew", the way objdump writes it.
    c.mnemonic.erase(std::remove(c.mnemonic.begin(), c.mnemonic.end(), '.'), c.mnemonic.end());
    if (space == std::string::npos)
        return c;
    // Splits at the first space only; a later space would stay in an operand and spoil the
    // comparison.
    std::string operands = text.substr(space + 1);
    // A register pair "dh:dl" stands as two operands, as objdump writes it.
    for (char& ch : operands)
        if (ch == ':')
            ch = ',';
    for (const std::string& part : SplitOperands(operands))
        c.operands.push_back(OurOperand(c, part));
    return c;
}

// One operand of objdump's.
inline std::string TheirOperand(Canonical& c, std::string text) {
    std::string clean;
    // The percent signs must go first, since RegisterNumber knows the bare names only.
    for (char ch : text)
        if (ch != '%')
            clean += ch;
    text = clean;
    std::string op;
    const std::string list = ExpandList(text);
    if (!list.empty() && text.find('@') == std::string::npos && text.find('(') == std::string::npos)
        return list;
    if (text[0] == '#') {
        Number n;
        op = "#";
        if (ParseTheirNumber(text.substr(1), false, n))
            AddNumber(c, op, n);
        else
            op += text.substr(1);
        return op;
    }
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        Number n;
        if (ParseTheirNumber(text, false, n)) {
            AddNumber(c, op, n);
            return op;
        }
        return CanonicalRegister(text);
    }
    const std::string base = text.substr(0, at);
    std::string rest = text.substr(at + 1);
    // The forms without parentheses: "a0@" becomes "(a0)", "a0@+" becomes "(a0)+" and "sp@-"
    // becomes "-(sp)".
    if (rest.empty())
        return "(" + CanonicalRegister(base) + ")";
    if (rest == "+")
        return "(" + CanonicalRegister(base) + ")+";
    if (rest == "-")
        return "-(" + CanonicalRegister(base) + ")";
    if (rest.front() != '(' || rest.back() != ')')
        return "?" + text;
    std::vector<std::string> inner = SplitOperands(rest.substr(1, rest.size() - 2));
    op = "(";
    bool first = true;
    auto separator = [&] {
        if (!first)
            op += ",";
        first = false;
    };
    size_t i = 0;
    // The first item is a displacement unless it is an index, told by its colon or by being a
    // register name.
    if (!inner.empty() && inner[0].find(':') == std::string::npos && RegisterNumber(inner[0]) < 0) {
        Number n;
        separator();
        // Bare hexadecimal is expected only when more items follow: "a0@(10)" has displacement 10,
        // "a0@(10,d5:w)" has 16.
        if (ParseTheirNumber(inner[0], inner.size() > 1, n))
            AddNumber(c, op, n);
        else
            op += inner[0];
        i = 1;
    }
    // The base goes after the displacement to match our order: "a0@(8,d5:w:2)" gives
    // "(N,a0,d5.w*2)", as does "8(a0,d5.w*2)". An empty base is left out.
    if (!base.empty()) {
        separator();
        op += base == "pc" || base == "zpc" ? base : CanonicalRegister(base);
    }
    for (; i < inner.size(); ++i) {
        separator();
        op += CanonicalIndex(inner[i]);
    }
    return op + ")";
}

// Expects lower-case text that begins at the mnemonic, since it neither lowers the text nor skips
// leading blanks. Blanks after a mnemonic without operands do no harm.
inline Canonical FromTheirs(const std::string& text) {
    Canonical c;
    size_t space = text.find_first_of(" \t");
    c.mnemonic = text.substr(0, space);
    if (space == std::string::npos)
        return c;
    const size_t start = text.find_first_not_of(" \t", space);
    if (start == std::string::npos)
        return c;
    for (const std::string& part : SplitOperands(text.substr(start)))
        c.operands.push_back(TheirOperand(c, part));
    return c;
}

// The order of the arguments matters, because the width is read from ours alone.
inline bool NumbersEqual(const Number& ours, const Number& theirs) {
    if (ours.value == theirs.value)
        return true;
    // Sixteen digits cover the whole value, so the exact test above has already decided; going on
    // would also shift by 64 bits, which is undefined.
    if (ours.hexDigits == 0 || ours.hexDigits >= 16)
        return false;
    // For "$fff8" the mask is 0xffff, and -8 masked with it is 0xfff8 too, so the two are equal.
    const uint64_t mask = (uint64_t{1} << (4 * ours.hexDigits)) - 1;
    return (static_cast<uint64_t>(ours.value) & mask) ==
           (static_cast<uint64_t>(theirs.value) & mask);
}

// Equal forms and numbers; the operand lists only (the caller compares mnemonics).
inline bool OperandsEqual(const Canonical& ours, const Canonical& theirs) {
    // The check of the counts comes first because the loop below indexes both lists with one
    // counter.
    if (ours.operands != theirs.operands || ours.numbers.size() != theirs.numbers.size())
        return false;
    for (size_t i = 0; i < ours.numbers.size(); ++i) {
        if (!NumbersEqual(ours.numbers[i], theirs.numbers[i]))
            return false;
    }
    return true;
}

} // namespace disasm_compare
