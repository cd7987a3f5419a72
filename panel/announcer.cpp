#include "announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QWidget>

namespace varnok {
namespace {

// Enough for a screen reader to have read each one before it goes.
constexpr qsizetype KeptMessages = 8;

class Message : public QObject
{
public:
    Message(QString text, Announcer *announcer)
        : QObject(announcer)
        , text(std::move(text))
    {}

    const QString text;
};

class MessageAccessible : public QAccessibleObject
{
public:
    explicit MessageAccessible(Message *message)
        : QAccessibleObject(message)
    {}

    const Message *message() const { return static_cast<const Message *>(object()); }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(
            static_cast<Announcer *>(message()->parent())->window());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? message()->text : QString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }
    QRect rect() const override { return {}; }
};

} // namespace

Announcer::Announcer(QWidget *window)
    : QObject(window)
{
    setObjectName(QStringLiteral("Announcer"));
}

QWidget *Announcer::window() const
{
    return static_cast<QWidget *>(parent());
}

void Announcer::announce(const QString &message)
{
    emit announced(message);
    // Nobody listens.
    if (!QAccessible::isActive()) {
        return;
    }
    auto *made = new Message(message, this);
    m_messages << made;
    if (m_messages.size() > KeptMessages) {
        delete m_messages.takeFirst();
    }
    auto *accessible = new MessageAccessible(made);
    // The cache owns it from here and deletes it with its message.
    QAccessible::registerAccessibleInterface(accessible);
    // Screen readers speak a notification when it appears.
    QAccessibleEvent shown(accessible, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace varnok
