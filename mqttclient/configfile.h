#pragma once

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <variant>

namespace varnok {

// Settings by name, as the command line or the config file gives them: the long option's name
// ("broker", "topic-prefix"); the flag "tls" holds "true" or "false".
using SettingValues = QMap<QString, QString>;

// One "key = value" line of a config file, its value unquoted.
struct ConfigEntry
{
    QString key;
    QString value;
    int line = 0;
};

// A config file's settings in the order written, each with its line, so that a setting read
// later still names its line. A key is there once but for those that may repeat.
struct ConfigFile
{
    // As messages name the file; empty: "line N" alone.
    QString name;
    QList<ConfigEntry> entries;

    // "FILE, line N: problem".
    QString problemAt(int line, const QString &problem) const
    {
        const QString where = QStringLiteral("line %1: ").arg(line);
        return (name.isEmpty() ? where : name + QStringLiteral(", ") + where) + problem;
    }

    // The keys and values, for keys that are there once.
    SettingValues values() const
    {
        SettingValues found;
        for (const ConfigEntry &entry : entries) {
            found.insert(entry.key, entry.value);
        }
        return found;
    }
};

// true, yes, on, 1 and false, no, off, 0, in any case; nothing for another word.
inline std::optional<bool> toFlag(const QString &text)
{
    const QString word = text.toLower();
    if (word == u"true" || word == u"yes" || word == u"on" || word == u"1") {
        return true;
    }
    if (word == u"false" || word == u"no" || word == u"off" || word == u"0") {
        return false;
    }
    return std::nullopt;
}

// The keys a program reads from its config file.
struct ConfigKeys
{
    // Whether the program takes `key`; any other is refused as unknown.
    std::function<bool(QStringView key)> known;
    // Whether `key` is a flag: its value is a word toFlag() reads, kept as "true" or "false".
    std::function<bool(QStringView key)> isFlag = [](QStringView) { return false; };
    // Whether `key` may stand on more than one line.
    std::function<bool(QStringView key)> mayRepeat = [](QStringView) { return false; };
};

// "key = value" lines with the keys `keys` knows; blank lines and lines starting with '#' or ';'
// are skipped, and so is a comment after a value that starts with '#' after a blank. A value may
// stand in double quotes, with \" and \\ inside them. A password is refused whatever the keys: no
// program takes one from its settings. Errors name `fileName`, where one is given, and the line.
std::variant<ConfigFile, QString> parseConfigText(QByteArrayView text, const ConfigKeys &keys,
                                                  const QString &fileName = {});

// The file at `path`, read as parseConfigText() reads a text; its errors name `path`.
std::variant<ConfigFile, QString> readConfigFile(const QString &path, const ConfigKeys &keys);

} // namespace varnok
