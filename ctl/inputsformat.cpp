#include "inputsformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnok::ctl {

QByteArray inputsWords(const InputStates &inputs)
{
    QByteArray words;
    for (int i = 0; i < InputCount; ++i) {
        if (i > 0) {
            words += ' ';
        }
        words += "in" + QByteArray::number(i + 1) + (inputs[i] ? "=on" : "=off");
    }
    return words;
}

QString timestamp(const QDateTime &time)
{
    // Qt leaves the offset off a local time; a fixed offset makes it write it.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray inputsLine(const InputStates &inputs, const QDateTime &time, Format format,
                      bool timeInText)
{
    if (format != Format::Text) {
        QJsonArray states;
        for (const bool on : inputs) {
            states.append(on);
        }
        const QJsonObject object{{QStringLiteral("time"), timestamp(time)},
                                 {QStringLiteral("inputs"), states}};
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    if (timeInText) {
        return timestamp(time).toLatin1() + ' ' + inputsWords(inputs);
    }
    return inputsWords(inputs);
}

} // namespace varnok::ctl
