#include "accessibility.h"

#include "announcer.h"
#include "boardpicture.h"
#include "controlpanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <utility>

namespace varnok {
namespace {

QString stateWord(LampState state)
{
    return state == LampState::On ? QStringLiteral("on") : QStringLiteral("off");
}

// "Input 2 on", "Relay 1 off": lamps 0 to 3 are the inputs, 4 to 7 the relays.
QString lampNews(int index, LampState state)
{
    const bool input = index < InputCount;
    return QStringLiteral("%1 %2 %3")
        .arg(input ? QStringLiteral("Input") : QStringLiteral("Relay"))
        .arg(input ? index + 1 : index - InputCount + 1)
        .arg(stateWord(state));
}

using namespace std::chrono_literals;

// Long enough for a board's answer to a command (a status line takes 6 ms at 9600 bit/s), short
// enough that the press's result is heard at once.
constexpr auto GatherTime = 25ms;
// Changes this close to the last message come faster than a screen reader can speak them: they
// are told together once none has come for as long.
constexpr auto QuietTime = 400ms;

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
            // A mouse press gives the button the focus, and a screen reader reads it then:
            // while the button is held, its relay's state is the one the press is changing.
            if (button()->isDown()) {
                return {};
            }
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

// The relays' buttons are the buttons on the board picture, and the window is a frame, as
// main windows are, rather than a plain pane. Qt makes a control's interface as soon as the
// control is made, before the window can know it, so this asks nothing else.
QAccessibleInterface *accessibleControl(const QString &className, QObject *object)
{
    if (className == QLatin1String(ControlPanel::staticMetaObject.className())) {
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    }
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
    m_settle.setSingleShot(true);
    m_settle.setInterval(QuietTime);
    connect(&m_settle, &QTimer::timeout, this, &AccessibleState::announce);
}

void AccessibleState::describeControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleControl);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleState::relayPressed(int output)
{
    m_pressed[output] = true;
}

void AccessibleState::lampSet(int index)
{
    if (index < InputCount) {
        m_statusSinceOpen = true;
    }
    const bool pressed =
        index >= InputCount && std::exchange(m_pressed[index - InputCount], false);
    if (pressed || m_picture.lamp(index) != m_told[index]) {
        m_touched[index] = true;
        changed();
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
    changed();
}

// A change after a quiet spell is told at once, with what comes along with it; one that comes
// while the last message is still fresh waits until the changes stop.
void AccessibleState::changed()
{
    if (m_gather.isActive()) {
        return;
    }
    if (m_settle.isActive() ||
        (m_sinceMessage.isValid() && m_sinceMessage.elapsed() < QuietTime.count())) {
        m_settle.start();
        return;
    }
    m_gather.start();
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

// The port first, then the relays, which answer the button just pressed, then the inputs: each
// lamp touched since the last message, in the state it shows now.
void AccessibleState::announce()
{
    m_gather.stop();
    m_settle.stop();
    QStringList news;
    if (!m_portNews.isEmpty()) {
        news << m_portNews;
        m_portNews.clear();
    }
    QStringList lamps;
    bool lampsChanged = false;
    for (int i : {4, 5, 6, 7, 0, 1, 2, 3}) {
        const LampState now = m_picture.lamp(i);
        lampsChanged = lampsChanged || now != m_told[i];
        m_told[i] = now;
        if (std::exchange(m_touched[i], false)) {
            lamps << lampNews(i, now);
        }
    }
    if (!lamps.isEmpty()) {
        // "Relay 1 on, input 1 on."
        for (qsizetype i = 1; i < lamps.size(); ++i) {
            lamps[i][0] = lamps[i][0].toLower();
        }
        news << lamps.join(QStringLiteral(", ")) + u'.';
    }
    // The board's description tells every lamp: said to change once for all that changed.
    if (lampsChanged && QAccessible::isActive()) {
        QAccessibleEvent changedEvent(&m_picture, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changedEvent);
    }
    if (!news.isEmpty()) {
        m_announcer->announce(news.join(u' '));
        m_sinceMessage.start();
    }
}

} // namespace varnok
