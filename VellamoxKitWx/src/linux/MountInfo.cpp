/*
 * Turns the text of a mount table into entries that pair a device number with decoded paths. The
 * reader joins chunks into whole lines and hands each to the line parser, which splits off the
 * first five fields, checks the device number and decodes the two paths. Lines that fail to parse
 * are skipped, and no state is kept between calls.
 */
#include "linux/MountInfo.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/sysmacros.h>

namespace VLK {

namespace {

bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

std::string DecodeMountInfoField(const std::string& field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Three digits must follow the backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
        // Decoded output is not scanned again, so "\134040" becomes a literal "\040".
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
            IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // "\777" would be 511, which does not fit a byte, so it stays as written.
            if (value <= 0xff) {
                decoded.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        decoded.push_back(field[i]);
    }
    return decoded;
}

bool ParseMountInfoLine(const std::string& line, MountEntry& entry)
{
    // Fields are separated by single spaces; spaces inside paths are escaped.
    std::string fields[5];
    size_t start = 0;
    for (int n = 0; n < 5; ++n) {
        if (start > line.size()) {
            return false;
        }
        size_t end = line.find(' ', start);
        if (end == std::string::npos) {
            end = line.size();
            while (end > start && (line[end - 1] == '\n' || line[end - 1] == '\r')) {
                --end;
            }
        }
        fields[n] = line.substr(start, end - start);
        start = end + 1;
    }

    const std::string& number = fields[2];
    const size_t colon = number.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= number.size()) {
        return false;
    }
    char* rest = nullptr;
    const unsigned long majorNumber = std::strtoul(number.c_str(), &rest, 10);
    // The major number must end exactly at the colon, so "8x:1" is rejected.
    if (rest != number.c_str() + colon) {
        return false;
    }
    const unsigned long minorNumber = std::strtoul(number.c_str() + colon + 1, &rest, 10);
    // A four-field line ending in a newline gets this far with an empty fifth field.
    if (*rest != '\0' || fields[4].empty()) {
        return false;
    }
    // Written only after every check, so a failed parse leaves the entry untouched.
    entry.devnum = makedev(majorNumber, minorNumber);
    entry.root = DecodeMountInfoField(fields[3]);
    entry.mountPoint = DecodeMountInfoField(fields[4]);
    return true;
}

std::vector<MountEntry> ReadMountInfo(const char* path)
{
    std::vector<MountEntry> entries;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "re"));
    // A file that cannot be opened gives an empty list, not an error.
    if (!file) {
        return entries;
    }
    std::string line;
    char chunk[1024];
    // Lines can be longer than the chunk (long paths, many options).
    while (std::fgets(chunk, sizeof chunk, file.get())) {
        line += chunk;
        if (line.back() != '\n') {
            continue;
        }
        MountEntry entry;
        if (ParseMountInfoLine(line, entry)) {
            entries.push_back(std::move(entry));
        }
        line.clear();
    }
    MountEntry last;
    // The last line may lack a newline and still be waiting here.
    if (!line.empty() && ParseMountInfoLine(line, last)) {
        entries.push_back(std::move(last));
    }
    return entries;
}

} // namespace VLK
