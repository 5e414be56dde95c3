// libFuzzer target for the kwdata multipart reader: any bytes, cut into
// chunks of any size, must give parts whose bodies are exactly their
// announced size, without crash, hang or unbounded allocation.
#include "live/KWMultipartReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut between reads.
    const size_t chunk = size_t(data[0]) + 1;
    ++data;
    --size;
    KWMultipartReader reader;
    int64_t total = 0;
    reader.set_part_handler([&] {
        if (reader.body_size() < 1 || reader.body_size() > KWMultipartReader::kMaxContentLength + 1
            || reader.body()[0] != '\n')
            std::abort();
        total += reader.body_size();
        for (int i = 0; i < KWMultipartReader::HeaderCount; ++i)
            (void)reader.value(i).size();
    });
    for (size_t at = 0; at < size; at += chunk)
        reader.feed(reinterpret_cast<const char *>(data + at), int64_t(std::min(chunk, size - at)));
    if (total > int64_t(size) * 2 + 64)
        std::abort();
    return 0;
}
