#include "boardsetupparse.h"

#include "duration.h"
#include "messagetext.h"

#include <QMap>

#include <algorithm>
#include <optional>

namespace varnok {
namespace {

// The settings given on the command line as well as in the file.
const QStringList &optionKeys()
{
    static const QStringList keys{QStringLiteral("relays-at-start"),
                                  QStringLiteral("status-timeout"),
                                  QStringLiteral("suggested-area")};
    return keys;
}

// relay-N-FIELD or input-N-FIELD, taken apart.
struct NumberedKey
{
    bool relay = false;
    QStringView number;
    QStringView field;
};

std::optional<NumberedKey> splitNumbered(QStringView key)
{
    NumberedKey parts;
    if (key.startsWith(u"relay-")) {
        parts.relay = true;
    } else if (!key.startsWith(u"input-")) {
        return std::nullopt;
    }
    key = key.sliced(6);
    const qsizetype dash = key.indexOf(u'-');
    if (dash <= 0 || !std::all_of(key.begin(), key.begin() + dash,
                                  [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    parts.number = key.first(dash);
    parts.field = key.sliced(dash + 1);
    const QList<QStringView> fields =
        parts.relay ? QList<QStringView>{u"name", u"kind", u"pulse", u"auto-off"}
                    : QList<QStringView>{u"name", u"class", u"invert"};
    if (!fields.contains(parts.field)) {
        return std::nullopt;
    }
    return parts;
}

QString notTaken(const QString &key, const QString &taken, const QString &value)
{
    return QStringLiteral("%1 takes %2, not %3").arg(key, taken, quotedForMessage(value));
}

QString nameProblem(const QString &key, const QString &name)
{
    if (name.isEmpty()) {
        return QStringLiteral("%1 is empty").arg(key);
    }
    const qsizetype length = name.toUcs4().size();
    if (length > LongestName) {
        return QStringLiteral("%1 is %2 characters long; a name has %3 at most")
            .arg(key)
            .arg(length)
            .arg(LongestName);
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("%1 holds a control character (U+%2)")
                .arg(key)
                .arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return {};
}

std::variant<Milliseconds, QString> durationOf(const QString &key, const QString &value)
{
    auto duration = parseDuration(value);
    if (const auto *problem = std::get_if<QString>(&duration)) {
        return key + QStringLiteral(": ") + *problem;
    }
    return duration;
}

// Reads the settings one by one into a setup, which only grows: a problem is the setting's,
// starting with its key, without its place.
class SetupReader
{
public:
    QString read(const QString &key, const QString &value, int line);
    const BoardSetup &setup() const { return m_setup; }

private:
    QString readNumbered(const NumberedKey &parts, const QString &key, const QString &value);
    QString readInterlock(const QString &value, int line);

    BoardSetup m_setup;
    // The line of the group each relay is in.
    QMap<int, int> m_groupLines;
};

QString SetupReader::read(const QString &key, const QString &value, int line)
{
    if (const std::optional<NumberedKey> parts = splitNumbered(key)) {
        return readNumbered(*parts, key, value);
    }
    if (key == u"interlock") {
        return readInterlock(value, line);
    }
    if (key == u"interlock-wait") {
        auto wait = durationOf(key, value);
        if (const auto *problem = std::get_if<QString>(&wait)) {
            return *problem;
        }
        m_setup.interlockWait = std::get<Milliseconds>(wait);
        return {};
    }
    if (key == u"relays-at-start") {
        const QString word = value.toLower();
        if (word == u"unknown") {
            m_setup.relaysAtStart = RelaysAtStart::Unknown;
        } else if (word == u"off") {
            m_setup.relaysAtStart = RelaysAtStart::Off;
        } else if (word == u"restore") {
            m_setup.relaysAtStart = RelaysAtStart::Restore;
        } else {
            return notTaken(key, QStringLiteral("unknown, off or restore"), value);
        }
        return {};
    }
    if (key == u"status-timeout") {
        if (value.toLower() == u"off") {
            m_setup.statusTimeout.reset();
            return {};
        }
        auto timeout = durationOf(key, value);
        if (const auto *problem = std::get_if<QString>(&timeout)) {
            return *problem;
        }
        m_setup.statusTimeout = std::get<Milliseconds>(timeout);
        return {};
    }
    if (key == u"suggested-area") {
        m_setup.suggestedArea = value;
        return nameProblem(key, value);
    }
    return QStringLiteral("unknown key %1").arg(quotedForMessage(key));
}

QString SetupReader::readNumbered(const NumberedKey &parts, const QString &key,
                                  const QString &value)
{
    const int count = parts.relay ? OutputCount : InputCount;
    const QString thing = parts.relay ? QStringLiteral("relay") : QStringLiteral("input");
    const int number = parts.number.size() == 1 ? parts.number.front().unicode() - u'0' : 0;
    if (number < 1 || number > count) {
        return QStringLiteral("%1: there is no %2 %3; the %2s are 1 to %4")
            .arg(key, thing, parts.number.toString())
            .arg(count);
    }
    const int index = number - 1;

    if (parts.field == u"name") {
        (parts.relay ? m_setup.relays[index].name : m_setup.inputs[index].name) = value;
        return nameProblem(key, value);
    }
    if (parts.field == u"kind") {
        static const QMap<QString, RelayKind> kinds{{QStringLiteral("switch"), RelayKind::Switch},
                                                    {QStringLiteral("outlet"), RelayKind::Outlet},
                                                    {QStringLiteral("light"), RelayKind::Light},
                                                    {QStringLiteral("fan"), RelayKind::Fan}};
        const auto kind = kinds.constFind(value.toLower());
        if (kind == kinds.cend()) {
            return notTaken(key, QStringLiteral("switch, outlet, light or fan"), value);
        }
        m_setup.relays[index].kind = *kind;
        return {};
    }
    if (parts.field == u"pulse" || parts.field == u"auto-off") {
        auto duration = durationOf(key, value);
        if (const auto *problem = std::get_if<QString>(&duration)) {
            return *problem;
        }
        (parts.field == u"pulse" ? m_setup.relays[index].pulse : m_setup.relays[index].autoOff) =
            std::get<Milliseconds>(duration);
        return {};
    }
    if (parts.field == u"class") {
        const QString deviceClass = value.toLower();
        if (!inputClasses().contains(deviceClass)) {
            return notTaken(key,
                            QStringLiteral("one of Home Assistant's binary sensor classes (%1)")
                                .arg(inputClasses().join(QStringLiteral(", "))),
                            value);
        }
        m_setup.inputs[index].deviceClass = deviceClass;
        return {};
    }
    // invert
    const std::optional<bool> inverted = toFlag(value);
    if (!inverted) {
        return notTaken(key, QStringLiteral("yes or no"), value);
    }
    m_setup.inputs[index].inverted = *inverted;
    return {};
}

QString SetupReader::readInterlock(const QString &value, int line)
{
    QString spaced = value;
    spaced.replace(u',', u' ');
    const QStringList words = spaced.split(u' ', Qt::SkipEmptyParts);
    QList<int> group;
    for (const QString &word : words) {
        const int number = word.size() == 1 ? word.front().unicode() - u'0' : 0;
        if (number < 1 || number > OutputCount) {
            return QStringLiteral("interlock takes relay numbers 1 to %1, as in 3 4, not %2")
                .arg(OutputCount)
                .arg(quotedForMessage(word));
        }
        const int index = number - 1;
        if (group.contains(index)) {
            return QStringLiteral("interlock names relay %1 twice").arg(number);
        }
        if (m_groupLines.contains(index)) {
            return QStringLiteral("interlock: relay %1 is in the group of line %2 already; a "
                                  "relay is in one group at most")
                .arg(number)
                .arg(m_groupLines.value(index));
        }
        group << index;
    }
    if (group.size() < 2) {
        return QStringLiteral("interlock takes a group of two relays or more, as in 3 4");
    }
    for (const int index : group) {
        m_groupLines.insert(index, line);
    }
    m_setup.interlocks << group;
    return {};
}

} // namespace

bool isBoardKey(QStringView key)
{
    return splitNumbered(key) || key == u"interlock" || key == u"interlock-wait";
}

bool mayRepeat(QStringView key)
{
    return key == u"interlock";
}

const QStringList &inputClasses()
{
    // BinarySensorDeviceClass, as Home Assistant's developer documentation lists it.
    static const QStringList classes{
        QStringLiteral("battery"),
        QStringLiteral("battery_charging"),
        QStringLiteral("carbon_monoxide"),
        QStringLiteral("cold"),
        QStringLiteral("connectivity"),
        QStringLiteral("door"),
        QStringLiteral("garage_door"),
        QStringLiteral("gas"),
        QStringLiteral("heat"),
        QStringLiteral("light"),
        QStringLiteral("lock"),
        QStringLiteral("moisture"),
        QStringLiteral("motion"),
        QStringLiteral("moving"),
        QStringLiteral("occupancy"),
        QStringLiteral("opening"),
        QStringLiteral("plug"),
        QStringLiteral("power"),
        QStringLiteral("presence"),
        QStringLiteral("problem"),
        QStringLiteral("running"),
        QStringLiteral("safety"),
        QStringLiteral("smoke"),
        QStringLiteral("sound"),
        QStringLiteral("tamper"),
        QStringLiteral("update"),
        QStringLiteral("vibration"),
        QStringLiteral("window"),
    };
    return classes;
}

std::variant<BoardSetup, QString> parseBoardSetup(const ConfigFile &file,
                                                  const SettingValues &fromCommandLine)
{
    SetupReader reader;
    for (const ConfigEntry &entry : file.entries) {
        const bool option = optionKeys().contains(entry.key);
        if (!(option || isBoardKey(entry.key)) || (option && fromCommandLine.contains(entry.key))) {
            continue;
        }
        if (const QString problem = reader.read(entry.key, entry.value, entry.line);
            !problem.isEmpty()) {
            return file.problemAt(entry.line, problem);
        }
    }
    for (const QString &key : optionKeys()) {
        if (!fromCommandLine.contains(key)) {
            continue;
        }
        if (const QString problem = reader.read(key, fromCommandLine.value(key), 0);
            !problem.isEmpty()) {
            return QStringLiteral("--") + problem;
        }
    }
    return reader.setup();
}

} // namespace varnok
