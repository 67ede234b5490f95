// Scanner of the text metadata of CHD files ("TRACK:%d TYPE:%s ..."): literals, decimal
// integers and words, like sscanf, but with bounded words and integers that must fit 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

class CMetadataScanner {
  public:
    explicit CMetadataScanner(const char* text) : m_cursor(text) {}

    // Matches the literal; a blank in it matches any run of white space, also none.
    bool Literal(const char* text);
    // Optional sign and up to maxDigits digits (0: no limit) after white space; fails, leaving
    // the cursor and the value, when there is no digit or the number does not fit in 32 bits.
    bool Integer(int32_t* value, int maxDigits = 0);
    // Non-blank characters after white space; fails when the word does not fit with its NUL.
    bool Word(char* buffer, size_t size);

  private:
    void SkipBlanks();
    const char* m_cursor;
};
