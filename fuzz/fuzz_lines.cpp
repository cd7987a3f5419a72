// Status lines through the line assembler, cut into reads wherever the fuzzer likes. However the
// reads fall, every carriage return ends one line, the kept text stays within its bound, and a
// line that fits the bound decodes as if it had come in one piece.
#include "lineassembler.h"
#include "protocol.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte seeds the read lengths; the rest is the stream.
    unsigned seed = data[0];
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    LineAssembler assembler;
    QList<InputStates> decoded;
    for (qsizetype at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(1 + (seed >> 16) % 64, stream.size() - at);
        assembler.feed(stream.sliced(at, length),
                       [&](const InputStates &inputs) { decoded << inputs; });
        if (assembler.partial().size() > LineAssembler::Capacity) {
            std::abort();
        }
        at += length;
    }

    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype end = stream.indexOf(CarriageReturn); end >= 0;
         end = stream.indexOf(CarriageReturn, start)) {
        lines << stream.sliced(start, end - start);
        start = end + 1;
    }
    if (decoded.size() != lines.size()) {
        std::abort();
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].size() <= LineAssembler::Capacity &&
            decoded[i] != decodeStatusLine(lines[i])) {
            std::abort();
        }
    }
    const QByteArrayView rest = stream.sliced(start);
    if (assembler.partial() != rest.last(std::min(rest.size(), LineAssembler::Capacity))) {
        std::abort();
    }
    return 0;
}
