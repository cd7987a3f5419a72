#include "configfile.h"

#include "messagetext.h"

#include <QFile>
#include <QStringList>

namespace varnok {
namespace {

// Where a comment after the value starts: a '#' first or after a blank. -1 when there is none.
qsizetype commentStart(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'#' && (i == 0 || text[i - 1].isSpace())) {
            return i;
        }
    }
    return -1;
}

// A value as the line gives it, a comment after it left out ("light   # or a switch"); in
// double quotes, as a shell user writes one: the quotes are not part of it, blanks and '#'
// inside them are, and \" and \\ stand for a quote and a backslash. Nothing, with the problem
// in `problem`, when the quoting is broken.
std::optional<QString> unquoted(const QString &value, const QString &key, QString *problem)
{
    if (!value.startsWith(u'"')) {
        const qsizetype comment = commentStart(value);
        return comment < 0 ? value : value.first(comment).trimmed();
    }
    QString text;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'"') {
            const QString rest = value.sliced(i + 1).trimmed();
            if (!rest.isEmpty() && !(rest.startsWith(u'#') && value[i + 1].isSpace())) {
                *problem = QStringLiteral("the value of %1 goes on after its closing \"").arg(key);
                return std::nullopt;
            }
            return text;
        }
        if (c == u'\\') {
            if (i + 1 == value.size()) {
                break;
            }
            const QChar next = value[i + 1];
            if (next != u'"' && next != u'\\') {
                *problem = QStringLiteral("the value of %1 holds \\%2; inside quotes only \\\" "
                                          "and \\\\ are taken")
                               .arg(key, next);
                return std::nullopt;
            }
            text += next;
            ++i;
            continue;
        }
        text += c;
    }
    *problem = QStringLiteral("the value of %1 has no closing \"").arg(key);
    return std::nullopt;
}

} // namespace

std::variant<ConfigFile, QString> parseConfigText(QByteArrayView text, const ConfigKeys &keys,
                                                  const QString &fileName)
{
    ConfigFile file{fileName, {}};
    QStringList seen;
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        const int number = int(i + 1);
        const auto at = [&file, number](const QString &problem) {
            return file.problemAt(number, problem);
        };
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            return at(QStringLiteral("sections are not used; write key = value lines"));
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            return at(QStringLiteral("%1 is not a key = value line").arg(quotedForMessage(line)));
        }
        const QString key = line.first(equals).trimmed();
        QString problem;
        const std::optional<QString> given =
            unquoted(line.sliced(equals + 1).trimmed(), key, &problem);
        if (!given) {
            return at(problem);
        }
        const QString &value = *given;
        if (key == u"password") {
            return at(QStringLiteral("the password is not kept in the config file; name a file "
                                     "holding it with password-file"));
        }
        if (!keys.known(key)) {
            return at(QStringLiteral("unknown key %1").arg(quotedForMessage(key)));
        }
        if (seen.contains(key) && !keys.mayRepeat(key)) {
            return at(QStringLiteral("%1 is set twice").arg(key));
        }
        seen << key;
        if (value.isEmpty()) {
            return at(QStringLiteral("%1 has no value").arg(key));
        }
        if (keys.isFlag(key)) {
            const std::optional<bool> flag = toFlag(value);
            if (!flag) {
                return at(QStringLiteral("%1 takes true or false, not %2")
                              .arg(key, quotedForMessage(value)));
            }
            file.entries << ConfigEntry{
                key, *flag ? QStringLiteral("true") : QStringLiteral("false"), number};
            continue;
        }
        file.entries << ConfigEntry{key, value, number};
    }
    return file;
}

std::variant<ConfigFile, QString> readConfigFile(const QString &path, const ConfigKeys &keys)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot read the config file %1: %2").arg(path, file.errorString());
    }
    return parseConfigText(file.readAll(), keys, path);
}

} // namespace varnok
