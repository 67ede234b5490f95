// The one pattern matcher of the system: "*" and "?" over byte-wise, case-sensitive text.
#pragma once

// Whether the text holds "*" or "?".
bool HasWildcard(const char* text);

// One forward pass without backtracking: "*" jumps to the first occurrence of the pattern
// character after it (a final "*" accepts the rest), "?" takes any one character, every other
// character matches itself. A null pattern or text counts as the empty text.
bool MatchWildcard(const char* pattern, const char* text);
