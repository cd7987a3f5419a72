#include "lineassembler.h"

namespace varnok {

void LineAssembler::keep(QByteArrayView text)
{
    if (text.size() >= Capacity) {
        m_partial = text.last(Capacity).toByteArray();
        return;
    }
    m_partial.append(text);
    if (m_partial.size() > Capacity) {
        m_partial.remove(0, m_partial.size() - Capacity);
    }
}

} // namespace varnok
