#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QWidget;

namespace varnok {

// A status object for screen readers: what just changed on the window, said once. Screen
// readers do not speak changes to controls away from the focus, so each message is a
// notification of its own that appears, with no look on the window. A message keeps its words:
// a screen reader reads them after the event, when the next message may already have come.
class Announcer : public QObject
{
    Q_OBJECT

public:
    explicit Announcer(QWidget *window);

    QWidget *window() const;
    void announce(const QString &message);

signals:
    // Each message, whether a screen reader listens or not.
    void announced(const QString &message);

private:
    // The last few messages, oldest first; older ones are gone.
    QList<QObject *> m_messages;
};

} // namespace varnok
