#include "accessibility.h"

#include "announcer.h"
#include "boardpicture.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <chrono>

namespace varnok {
namespace {

QString stateWord(LampState state)
{
    return state == LampState::On ? QStringLiteral("on") : QStringLiteral("off");
}

// "Input 2 is on", "Relay 1 is off": lamps 0 to 3 are the inputs, 4 to 7 the relays.
QString lampChange(int index, LampState state)
{
    const bool input = index < InputCount;
    return QStringLiteral("%1 %2 is %3")
        .arg(input ? QStringLiteral("Input") : QStringLiteral("Relay"))
        .arg(input ? index + 1 : index - InputCount + 1)
        .arg(stateWord(state));
}

// Long enough for a board's answer to a command, short enough to be heard as the click's result.
constexpr std::chrono::milliseconds GatherTime{300};

// A relay's button as a push button whose description is read from the window's state when a
// screen reader asks, so that a change tells nobody by itself.
class RelayButtonAccessible : public QAccessibleWidget
{
public:
    explicit RelayButtonAccessible(QPushButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {}

    QPushButton *button() const { return static_cast<QPushButton *>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Description) {
            const auto *state = button()->window()->findChild<const AccessibleState *>();
            const QString description = state ? state->description(button()) : QString();
            if (!description.isNull()) {
                return description;
            }
        }
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction()) {
            button()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

// The relays' buttons are the buttons on the board picture. Qt makes a control's interface as
// soon as the control is made, before the window can know it, so this asks nothing else.
QAccessibleInterface *accessibleRelayButton(const QString &className, QObject *object)
{
    if (className != QLatin1String("QPushButton") ||
        !qobject_cast<BoardPicture *>(object->parent())) {
        return nullptr;
    }
    return new RelayButtonAccessible(static_cast<QPushButton *>(object));
}

} // namespace

AccessibleState::AccessibleState(QWidget *window, BoardPicture &picture, const Buttons &outOn,
                                 const Buttons &cmdOff)
    : QObject(window)
    , m_picture(picture)
    , m_announcer(new Announcer(window))
{
    std::copy(outOn.begin(), outOn.end(), m_buttons.begin());
    std::copy(cmdOff.begin(), cmdOff.end(), m_buttons.begin() + OutputCount);
    for (int i = 0; i < LampCount; ++i) {
        m_told[i] = m_picture.lamp(i);
    }
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        m_described[i] = description(m_buttons[i]);
        m_buttons[i]->installEventFilter(this);
    }
    m_gather.setSingleShot(true);
    m_gather.setInterval(GatherTime);
    connect(&m_gather, &QTimer::timeout, this, &AccessibleState::announce);
}

void AccessibleState::describeRelayButtons()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleRelayButton);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleState::lampSet(int index)
{
    if (index < InputCount) {
        m_statusSinceOpen = true;
    }
    // Started by the first change only, so that a stream of changes is still told as it goes.
    if (!m_gather.isActive()) {
        for (int i = 0; i < LampCount; ++i) {
            if (m_picture.lamp(i) != m_told[i]) {
                m_gather.start();
                break;
            }
        }
    }
}

void AccessibleState::captionChanged(const QString &caption, qint16 port, bool open)
{
    m_port = port;
    m_open = open;
    if (open) {
        m_statusSinceOpen = false;
    }
    // The port first: it is what the click did; the caption is what the button says now.
    m_portNews = QStringLiteral("Port %1 is %2; the button reads %3.")
                     .arg(port)
                     .arg(open ? QStringLiteral("open") : QStringLiteral("closed"))
                     .arg(caption);
    if (!m_gather.isActive()) {
        m_gather.start();
    }
}

QString AccessibleState::statusLineNote() const
{
    if (!m_open) {
        return {};
    }
    return m_statusSinceOpen
               ? QStringLiteral("A status line from the board has arrived since port %1 was "
                                "opened.")
                     .arg(m_port)
               : QStringLiteral("No status line from the board since port %1 was opened.")
                     .arg(m_port);
}

QString AccessibleState::description(const QPushButton *button) const
{
    const int index = buttonIndex(button);
    return index < 0 ? QString() : relayDescription(index % OutputCount);
}

int AccessibleState::buttonIndex(const QObject *button) const
{
    const auto found = std::find(m_buttons.begin(), m_buttons.end(), button);
    return found == m_buttons.end() ? -1 : int(found - m_buttons.begin());
}

// What each of a relay's buttons tells: the relay, and the inputs.
QString AccessibleState::relayDescription(int output) const
{
    const LampState relay = m_picture.lamp(output + InputCount);
    const QString text =
        relay == LampState::Design
            ? QStringLiteral("Relay %1 has not been switched yet.").arg(output + 1)
            : QStringLiteral("Relay %1 is %2.").arg(output + 1).arg(stateWord(relay));
    // The relay's lamp shows what was sent; only a status line shows that a board answers.
    if (m_open && !m_statusSinceOpen) {
        return text + QStringLiteral(" No status line from the board since the port was opened.");
    }
    std::array<LampState, InputCount> inputs{};
    for (int i = 0; i < InputCount; ++i) {
        inputs[i] = m_picture.lamp(i);
    }
    if (std::all_of(inputs.begin(), inputs.end(),
                    [](LampState input) { return input == LampState::Design; })) {
        return text + QStringLiteral(" No inputs reported yet.");
    }
    QStringList states;
    for (int i = 0; i < InputCount; ++i) {
        states << QStringLiteral("%1 %2").arg(i + 1).arg(
            inputs[i] == LampState::Design ? QStringLiteral("not reported") : stateWord(inputs[i]));
    }
    return text + QStringLiteral(" Inputs: %1.").arg(states.join(QStringLiteral(", ")));
}

// A button gets the focus before screen readers are told so; one that changed since they last
// read it is said to have changed now, while it is not yet the control they speak for.
bool AccessibleState::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && QAccessible::isActive()) {
        const int index = buttonIndex(watched);
        if (index >= 0) {
            const QString now = description(m_buttons[index]);
            if (now != m_described[index]) {
                m_described[index] = now;
                QAccessibleEvent changed(watched, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&changed);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void AccessibleState::announce()
{
    QStringList news;
    if (!m_portNews.isEmpty()) {
        news << m_portNews;
        m_portNews.clear();
    }
    QStringList lamps;
    bool lampsChanged = false;
    // Relays first: they answer the button just pressed.
    for (int i : {4, 5, 6, 7, 0, 1, 2, 3}) {
        const LampState now = m_picture.lamp(i);
        if (now != m_told[i]) {
            m_told[i] = now;
            lampsChanged = true;
            if (now != LampState::Design) {
                lamps << lampChange(i, now);
            }
        }
    }
    if (!lamps.isEmpty()) {
        news << lamps.join(QStringLiteral(", ")) + u'.';
    }
    // The board's description tells every lamp: said to change once for all that changed.
    if (lampsChanged && QAccessible::isActive()) {
        QAccessibleEvent changed(&m_picture, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    if (!news.isEmpty()) {
        m_announcer->announce(news.join(u' '));
    }
}

} // namespace varnok
