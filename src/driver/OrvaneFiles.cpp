// Opening files: what a file holds, its description for the recent-files list, putting a disc
// image into the Disc port or an NVRAM image into the Nvram port, and the list kept in the order
// of use.
#include "driver/Orvane.h"

#include "driver/LocatedFile.h"
#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "foundation/StringScanner.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/NvramPort.h"
#include "storage/DiscInfo.h"
#include "storage/DiscTreeInfo.h"
#include "storage/FileDisc.h"
#include "storage/SectorLayout.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a path into a described list entry and, on request, into a disc in the player or a loaded
// NVRAM image. OpenRecentFile is the main route: it finds or adds the entry, lets OpenFile settle
// the kind and open it, then moves the entry and saves the list. The kind comes from the caller,
// else from the stored type text, else from the file's own bytes. Discs end in InsertDisc, which
// owns the order in which port, tap and image are exchanged.
bool IsNameSeparator(char c) { return c == ':' || c == '/' || c == '\\'; }

// Formats a sector count as minutes:seconds:frames at 75 sectors per second, hence 4500 per
// minute. For example, 10000 sectors give 2 minutes, 133 % 60 = 13 seconds and 25 frames:
// "02:13:25".
CStr PlayTime(int32_t sectors) {
    CStr text;
    text.Format("%02d:%02d:%02d", sectors / 4500, (sectors / 75) % 60, sectors % 75);
    return text;
}

// The title of the model file that goes with an NVRAM image: the value of its first line of the
// form "set title = ...".
CStr ModelTitle(const CStr& nvramName) {
    const char* name = nvramName.GetText();
    const char* dot = std::strrchr(name, '.');
    CStr modelName;
    // Swaps the extension after the last dot for ".mdl"; a name without a dot is used whole, so
    // both "player.nv" and "player" lead to "player.mdl".
    modelName.Format("%.*s.mdl", dot ? int(dot - name) : nvramName.GetLength(), name);
    std::unique_ptr<CFileSerial> stream = OpenLocatedFile(modelName.GetText(), "r");
    if (!stream)
        return CStr();
    CStr line;
    for (;;) {
        line.Empty();
        // A negative result ends the search only when no text was read, so a last line without a
        // line ending is still examined.
        if (stream->ReadLineString(&line) < 0 && line.IsEmpty())
            return CStr();
        CStringScanner scanner(line.GetText());
        scanner.SkipBlanks();
        if (!scanner.MatchKeyword("set", CStringScanner::kBlanks) || !scanner.SkipBlanks() ||
            !scanner.MatchKeyword("title", "= \t"))
            continue;
        scanner.SkipBlanks();
        if (!scanner.MatchKeyword("=", ""))
            continue;
        scanner.SkipBlanks();
        const char* rest = scanner.GetCursor();
        int length = rest ? int(std::strlen(rest)) : 0;
        // Trims the line ending and trailing blanks. The cast matters because isspace is undefined
        // for negative char values.
        while (length > 0 && std::isspace(static_cast<unsigned char>(rest[length - 1])))
            length--;
        // A "set title =" line with a blank value does not count; the search goes on to the next
        // line.
        if (length > 0) {
            CStr title;
            title.Format("NVRAM for %.*s", length, rest);
            return title;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kinds and descriptions

FileKind SniffFileType(const char* fileName) {
    // Judges by leading bytes alone. Unknown means the file could not be opened; whatever matches
    // neither signature, even a very short file, is reported as Disc, so a caller must still check
    // that the image opens.
    std::unique_ptr<CFileSerial> stream = OpenLocatedFile(fileName, "rb");
    if (!stream)
        return FileKind::Unknown;
    unsigned char head[16] = {};
    const int got = stream->Read(head, sizeof head);
    if (got >= 4 && head[0] == 0xDE && head[1] == 0xAD && head[2] == 0xC0 && head[3] == 0xDE)
        return FileKind::Nvram;
    // An IFF file has its form type at offset 8, after "FORM" and a four-byte length, so 12 bytes
    // must have been read.
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "INPT", 4) == 0)
        return FileKind::Recording;
    return FileKind::Disc;
}

// Works from the stored type text without touching the file. A disc type is a layout name with a
// sector size after the slash: "MODE1/2048" passes the test against 2047, while text without a
// slash or number gives Unknown.
FileKind GetRecentFileKind(const RecentFile& entry) {
    const char* type = entry.type.GetText();
    if (std::strcmp(type, "NVRAM") == 0)
        return FileKind::Nvram;
    if (std::strcmp(type, "INPUT") == 0)
        return FileKind::Recording;
    if (const char* slash = std::strchr(type, '/'))
        if (std::strtol(slash + 1, nullptr, 10) > 2047)
            return FileKind::Disc;
    return FileKind::Unknown;
}

// Fills in size, type and title as far as the file yields them and leaves the other fields as they
// were. The kind returned is the sniffed one, even when the disc image then fails to open.
FileKind DescribeFile(RecentFile& entry) {
    const FileKind kind = SniffFileType(entry.file.GetText());
    if (kind == FileKind::Disc) {
        auto image = std::make_unique<CFileDisc>();
        if (image->OpenImage(entry.file.GetText(), 0)) {
            const int32_t sectors = image->GetSize();
            entry.size = PlayTime(sectors);
            if (sectors > 0) {
                // A temporary tap serves only to find the label.
                CDiscInfo tap;
                tap.m_active = true;
                tap.SetDisc(image.get());
                image->SetConnectedPort(&tap);
                if (const DiscLabel* label = tap.FindLabel(1, 0)) {
                    CStr title = label->GetVolumeId();
                    // The first non-empty identifier wins: volume, then volume set, then
                    // publisher.
                    if (title.IsEmpty())
                        title = label->GetVolumeSetId();
                    if (title.IsEmpty())
                        title = label->GetPublisherId();
                    entry.title = title.IsEmpty() ? CStr("Unnamed") : title;
                    entry.type = LayoutName(image->GetFileLayout()).c_str();
                }
                // The image outlives the tap, which ends with this block, so both links are cut
                // here to leave no pointer to a destroyed object.
                image->SetConnectedPort(nullptr);
                tap.SetDisc(nullptr);
            }
        }
    } else if (kind == FileKind::Nvram) {
        entry.type = "NVRAM";
        if (std::unique_ptr<CFileSerial> stream = OpenLocatedFile(entry.file.GetText(), "rb")) {
            const int size = stream->GetSize();
            // Rounds up to whole kilobytes: 8192 bytes give 8KB, 8193 give 9KB.
            if (size >= 0)
                entry.size.Format("%dKB", (size + 1023) / 1024);
        }
        const CStr title = ModelTitle(entry.name);
        if (!title.IsEmpty())
            entry.title = title;
    }
    return kind;
}

// Null counts as empty text, and an empty part is found in every text, even an empty one, because
// the match is tested before the end of the text.
bool ContainsNoCase(const char* text, const char* part) {
    const char* haystack = text ? text : "";
    const char* needle = part ? part : "";
    const size_t n = std::strlen(needle);
    for (const char* p = haystack;; p++) {
        size_t i = 0;
        while (i < n && p[i] != 0 &&
               std::tolower(static_cast<unsigned char>(p[i])) ==
                   std::tolower(static_cast<unsigned char>(needle[i])))
            i++;
        if (i == n)
            return true;
        if (*p == 0)
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

bool COrvane::OpenFile(RecentFile* entry, FileKind kind) {
    if (entry == nullptr)
        return false;
    // The cheap answer comes first: the stored type is consulted before DescribeFile opens the
    // file. A kind given by the caller skips both.
    if (kind == FileKind::Unknown)
        kind = GetRecentFileKind(*entry);
    if (kind == FileKind::Unknown)
        kind = DescribeFile(*entry);
    if (kind == FileKind::Disc) {
        auto image = std::make_unique<CFileDisc>();
        // The new image is proved to open and hold at least one sector before InsertDisc runs, so
        // a failure leaves the current disc in place.
        if (!image->OpenImage(entry->file.GetText(), 0) || image->GetSize() < 1)
            return false;
        return InsertDisc(std::move(image), entry->file.GetText(), entry->title.GetText());
    }
    if (kind == FileKind::Nvram) {
        auto* port = dynamic_cast<CNvramPort*>(FindPort(&kNvramPortType, nullptr));
        if (port == nullptr)
            return false;
        // The port loads from its own file name, so the new name must be set first and the old one
        // is put back if loading fails.
        const CStr previous = port->GetFileName();
        port->SetFileName(entry->file);
        if (port->LoadNvram())
            return true;
        port->SetFileName(previous);
        return false;
    }
    return false;
}

// Takes ownership of the image; a null image empties the player and removes the disc settings.
// Without a disc port the image is still kept and the result is still true.
bool COrvane::InsertDisc(std::unique_ptr<CFileDisc> image, const char* fileName,
                         const char* title) {
    auto* port = dynamic_cast<CDiscPort*>(FindPort(&kDiscPortType, nullptr));
    // The port lets go of the old image and its tap before they are destroyed.
    if (port != nullptr) {
        port->SetDisc(image.get());
        port->SetDiscSelector(this);
    }
    // The old tap must go while the old image still exists; the assignment to m_disc below
    // destroys that image.
    if (m_discTap) {
        m_discTap->SetDisc(nullptr);
        m_discTap.reset();
    }
    const int32_t sectors = image ? image->GetSize() : 0;
    m_disc = std::move(image);
    if (m_disc) {
        const char* name = fileName ? fileName : "";
        const char* start = name + std::strlen(name);
        // Walks back to the last separator so that only the bare file name is stored:
        // "discs/game.bin" becomes "game.bin".
        while (start > name && !IsNameSeparator(start[-1]))
            start--;
        SetValue("disc", CStr(start), 0);
        SetValue("disctitle", CStr(title), 0);
        SetValue("discsize", PlayTime(sectors), 0);
    } else {
        Remove("disc");
        Remove("disctitle");
        Remove("discsize");
    }
    if (port != nullptr) {
        // Labels and the path table of the new disc are collected as the player reads it.
        m_discTap = std::make_unique<CDiscTreeInfo>();
        m_discTap->Attach(port);
    }
    if (m_monitor)
        m_monitor->TitleChanged();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The recent-files list

RecentFile* COrvane::FindRecentFile(const char* search, FileKind kind) {
    // Returns an entry only when the match is unambiguous. Titles take precedence: two matching
    // titles give null even if exactly one file name matches, and names decide only when no title
    // matches.
    RecentFile* byTitle = nullptr;
    RecentFile* byName = nullptr;
    int titles = 0;
    int names = 0;
    for (int i = 0; i < GetFileCount(); i++) {
        RecentFile* entry = GetFile(i);
        if (kind != FileKind::Unknown && GetRecentFileKind(*entry) != kind)
            continue;
        if (ContainsNoCase(entry->title.GetText(), search)) {
            titles++;
            byTitle = entry;
        }
        if (ContainsNoCase(entry->name.GetText(), search)) {
            names++;
            byName = entry;
        }
    }
    if (titles == 1)
        return byTitle;
    if (titles == 0 && names == 1)
        return byName;
    return nullptr;
}

// The path must be set before DescribeFile, which opens the file through it.
RecentFile* COrvane::AddRecentFile(const char* fileName) {
    RecentFile* entry = AddEntry();
    entry->file = fileName;
    FillDefaults(entry);
    DescribeFile(*entry);
    return entry;
}

bool COrvane::OpenRecentFile(const char* fileName, FileKind kind) {
    int index = FindByPath(fileName);
    RecentFile* entry;
    if (index < 0) {
        // The count before the addition serves as the new entry's index, which relies on AddEntry
        // appending.
        index = GetFileCount();
        entry = AddRecentFile(fileName);
    } else {
        entry = GetFile(index);
    }
    if (!OpenFile(entry, kind))
        return false;
    // Only a successful open moves the entry to the end, as the latest used, and writes the list.
    MoveEntry(index, GetFileCount());
    SaveRecentFiles();
    return true;
}

// A path already in the list is used as it is. Otherwise the search text may supply a listed disc,
// and if that finds no single match the given path is opened after all.
bool COrvane::SelectDisc(const char* fileName, const char* search) {
    CStr file(fileName);
    if (FindByPath(fileName) < 0)
        if (RecentFile* entry = FindRecentFile(search, FileKind::Disc))
            file = entry->file;
    return OpenRecentFile(file.GetText(), FileKind::Disc);
}

bool COrvane::OpenStartupFiles(CArgList* list) {
    // True if at least one file opened. The |= operator does not short-circuit, so every open is
    // attempted whatever came before.
    bool opened = false;
    const CStr nvram = GetNvram();
    if (!nvram.IsEmpty())
        opened |= OpenRecentFile(nvram.GetText(), FileKind::Nvram);
    const CStr select = GetSelectDisc();
    if (!select.IsEmpty())
        if (RecentFile* entry = FindRecentFile(select.GetText(), FileKind::Disc))
            opened |= OpenFile(entry, FileKind::Unknown);
    // Comes after the search-selected disc, so a disc named by path replaces it when both are
    // given.
    const CStr disc = GetDisc();
    if (!disc.IsEmpty())
        opened |= OpenRecentFile(disc.GetText(), FileKind::Disc);
    if (list != nullptr)
        while (const char* argument = list->TakeFirstUnused())
            opened |= OpenRecentFile(argument, FileKind::Unknown);
    return opened;
}

bool COrvane::SaveRecentFiles() { return Save(*this, "files"); }
