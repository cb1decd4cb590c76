// A measuring point's "ConfData.Inf" from arbitrary bytes. The first byte
// picks the form: 0, 1 or 2 put the header of that version in front of the
// rest, anything else leaves the bytes as they are. Loading must not crash,
// must not read outside the file and must make no single allocation larger
// than the file's content can need (its size, three times over for the
// 8-bit texts widened to UTF-8, plus fixed working space). A loaded version
// 2 file, saved again, loads back equal, but for characters that the code
// page cannot hold.
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "platform/sys/Encoding.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kWorkingSpace = 64 * 1024;

std::atomic<size_t> g_limit{0}; // 0: not watching

void OnMalloc(const volatile void*, size_t size)
{
    const size_t limit = g_limit.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit) {
        std::fprintf(stderr, "allocation of %zu bytes, limit %zu\n", size, limit);
        std::abort();
    }
}

void OnFree(const volatile void*) {}

class FuzzPoint : public CVarnisMeasuringPoint {
public:
    using CVarnisMeasuringPoint::Init;

    // The entries with a non-empty map, which a save keeps, with their texts
    // as the file's code page holds them.
    std::vector<std::pair<uint32_t, ChannelMap>> Entries() const
    {
        const auto stored = [](const std::string& text) {
            constexpr auto cp = sys::Codepage::Windows1252;
            return sys::ToUtf8(sys::FromUtf8(text, cp), cp);
        };
        std::vector<std::pair<uint32_t, ChannelMap>> entries;
        for (size_t i = 0; i < m_arrTimeStamps.size(); ++i) {
            if (!m_arrChannelMaps[i] || m_arrChannelMaps[i]->empty())
                continue;
            ChannelMap map;
            for (const auto& [id, params] : *m_arrChannelMaps[i])
                for (const auto& [name, value] : params)
                    map[id][stored(name)] = stored(value);
            entries.emplace_back(m_arrTimeStamps[i], std::move(map));
        }
        return entries;
    }
};

const std::string kGuidText = "6B29FC40-CA47-1067-B31D-00DD010662DA";
std::string g_root;
std::string g_file;

void WriteAll(const std::string& content)
{
    const int fd = ::open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree))
        std::abort(); // without the hook the bound is not watched
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/confdatafuzz.XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    g_root = tmpl;
    ::mkdir((g_root + "/" + kGuidText).c_str(), 0700);
    g_file = g_root + "/" + kGuidText + "/ConfData.Inf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string content;
    const uint8_t form = data[0];
    if (form <= 2)
        content = "<CVarnisMeasuringPoint Version=\"" + std::to_string(form);
    content.append(reinterpret_cast<const char*>(data + 1), size - 1);
    WriteAll(content);

    const GUID guid = StringToGUID(kGuidText);
    FuzzPoint mp;
    g_limit = 3 * content.size() + kWorkingSpace;
    const EVarnisErrors rc = mp.Init(guid, g_root);
    g_limit = 0;
    mp.GetCompleteParameterSet();
    for (uint32_t t : mp.GetTimeStampArray())
        mp.GetParameterSet(SVarnisTimeStampInMsec(t, 0).GetUTCTimeStamp());
    if (rc != VARNIS_OK || form != 2)
        return 0;
    if (mp.Save() != VARNIS_OK)
        std::abort();
    FuzzPoint again;
    if (again.Init(guid, g_root) != VARNIS_OK || again.Entries() != mp.Entries())
        std::abort(); // what the writer writes, the reader must read
    return 0;
}
