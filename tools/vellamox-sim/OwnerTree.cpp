/*
 * Fills a directory with a reproducible set of folders and files. A generator with a fixed seed
 * supplies the games and settings, a second one seeded by the caller supplies the saves. The top
 * folders come first, since Write creates files but no directories. The order of the later writes
 * matters too: a generator's state runs on from one file to the next.
 */
#include "OwnerTree.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vsim {

namespace {

/// Deterministic bytes: the tree is the same at every run with one seed.
class Bytes
{
public:
    explicit Bytes(uint64_t seed) : m_state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    uint32_t Next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper 31 bits are used because the low bits of such a generator repeat after short
        // periods.
        return static_cast<uint32_t>(m_state >> 33);
    }
    void Fill(std::string& buffer)
    {
        for (char& c : buffer) {
            c = static_cast<char>(Next() & 0xff);
        }
    }

private:
    uint64_t m_state;
};

bool Write(const std::string& path, uint64_t size, Bytes& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::string chunk(std::min<uint64_t>(size, 1 << 20), '\0');
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
        bytes.Fill(chunk);
        ok = write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        done += n;
    }
    // close runs before ok is looked at, so the descriptor is released after a failed write too.
    return close(fd) == 0 && ok;
}

} // namespace

bool WriteOwnerTree(const std::string& root, unsigned mib, unsigned seed)
{
    const uint64_t total = static_cast<uint64_t>(mib) << 20;
    Bytes games(7);
    bool ok = true;
    for (const char* folder : {"games", "saves", "My Games", "Spiele für Kinder", "ゲーム", "empty",
                               "games/empty one", ".config"}) {
        // An existing folder counts as success, and "&& ok" stands last so that a failure does not
        // skip the remaining folders.
        ok = (mkdir((root + "/" + folder).c_str(), 0755) == 0 || errno == EEXIST) && ok;
    }
    // A few large games take most of the space.
    const uint64_t large = total * 6 / 10 / 3;
    for (int i = 1; i <= 3; ++i) {
        ok = Write(root + "/games/big game " + std::to_string(i) + ".vxg", large, games) && ok;
    }
    // The rest in many small files, ten to a folder.
    const uint64_t rest = total - 3 * large;
    // With mib 64, rest is 26843548 and rest / 4096 is 6553, so count is capped at 2000 and each
    // is 13421. With mib 0 the floor keeps count at 20.
    const uint64_t count = std::max<uint64_t>(20, std::min<uint64_t>(2000, rest / 4096));
    const uint64_t each = rest / count;
    for (uint64_t i = 0; i < count; ++i) {
        const char* parents[] = {"games", "My Games", "Spiele für Kinder", "ゲーム"};
        const std::string folder = root + "/" + parents[i % 4] + "/level pack " + std::to_string(i / 10);
        if (i % 10 == 0 || i < 4) {
            mkdir(folder.c_str(), 0755);
        }
        const std::string name =
            i % 7 == 0 ? "stage ü " + std::to_string(i) + ".dat" : "stage" + std::to_string(i) + ".dat";
        ok = Write(folder + "/" + name, each + (i % 13) * 17, games) && ok;
    }
    // What changes as the owner plays.
    Bytes play(seed);
    for (int slot = 1; slot <= 3; ++slot) {
        ok = Write(root + "/saves/slot " + std::to_string(slot) + ".sav", 4096 + slot * 100, play) && ok;
    }
    ok = Write(root + "/.config/settings.ini", 300, games) && ok;
    ok = Write(root + "/.hidden", 10, games) && ok;
    ok = (symlink("saves/slot 1.sav", (root + "/latest save").c_str()) == 0 || errno == EEXIST) && ok;
    return ok;
}

} // namespace vsim
