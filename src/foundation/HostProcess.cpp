#include "foundation/HostProcess.h"

#ifdef _WIN32
#include "foundation/HostFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#endif

CHostArguments::CHostArguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i)
            m_texts.push_back(NarrowHostText(wide[i]));
        LocalFree(wide);
    }
    // The system's command line is the one argv was made from; should it be unreadable, argv
    // is better than nothing.
    if (wide == nullptr || count != argc)
        m_texts.assign(argv, argv + argc);
#else
    m_texts.assign(argv, argv + argc);
#endif
    for (std::string& text : m_texts)
        m_pointers.push_back(text.data());
    m_pointers.push_back(nullptr);
}

bool SetBinaryStream(FILE* stream) {
    if (stream == nullptr)
        return false;
#ifdef _WIN32
    if (stream != stdin)
        std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY) != -1;
#else
    return true;
#endif
}
