// Feeds arbitrary bytes to the text decoder of the settings and list files
// and checks its promise: unchanged text written back in the encoding it was
// read in gives the very bytes read, whenever the decoder says it can.
#include "platform/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const DecodedText decoded = decodeText(bytes);
    TextEncoding used{};
    const QByteArray written = encodeText(decoded.text, decoded.encoding, &used);
    if (decoded.exact && used == decoded.encoding && written != bytes)
        std::abort();
    // Whatever was written reads back as the same text.
    if (decodeText(written).text != decoded.text)
        std::abort();
    return 0;
}
