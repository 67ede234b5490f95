// What a command-line program takes from the host in the form the rest of the system expects.
// On Windows a program's argv holds its arguments in the ANSI code page, which loses every
// character outside it, while the file layer takes UTF-8 names; and the standard streams start
// in text mode there, which writes LF as CR LF, reads CR LF as LF and ends the input at a 0x1A
// byte. Every tool's main reads its arguments through CHostArguments, and every tool that moves
// device data (a serial console, sectors, sound, pictures, streams) over a standard stream puts
// that stream in binary mode first.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The program's arguments, argv[0] included, as UTF-8 texts, with an argv-style view of them
// that lives as long as the object. On Windows they are read again from the system's UTF-16
// command line; elsewhere they are argv as it is.
class CHostArguments {
  public:
    CHostArguments(int argc, char** argv);
    CHostArguments(const CHostArguments&) = delete;
    CHostArguments& operator=(const CHostArguments&) = delete;

    int GetCount() const { return static_cast<int>(m_texts.size()); }
    // GetCount() pointers to the texts, then a null pointer.
    char** GetArgv() { return m_pointers.data(); }
    const std::string& GetText(int index) const { return m_texts[static_cast<size_t>(index)]; }

  private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

// Makes the stream pass every byte unchanged (an output stream is flushed first); false when the
// host refuses. Nothing to do, and true, where streams have no text mode.
bool SetBinaryStream(FILE* stream);
