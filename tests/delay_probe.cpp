// Runs the board's pause for counting its instructions under callgrind:
//   delay_probe count N   counts to N, as one pause counts to 100,000
//   delay_probe pause K   makes K pauses (Delay)
//   delay_probe click K   clicks On K times, on actions built without a pause of their own
#include "fakeport.h"
#include "panelactions.h"

#include <cstdlib>
#include <cstring>

namespace {

class NoView : public varnok::PanelView
{
public:
    QString caption() const override { return QStringLiteral("Close"); }
    void setCaption(const QString &) override {}
    QString portText() const override { return QStringLiteral("1"); }
    void setLamp(int, bool) override {}
    void reportError(const varnok::Error &) override { std::exit(2); }
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        return 2;
    }
    const int times = std::atoi(argv[2]);
    if (std::strcmp(argv[1], "count") == 0) {
        varnok::countTo(times);
    } else if (std::strcmp(argv[1], "pause") == 0) {
        for (int i = 0; i < times; ++i) {
            varnok::PanelActions::Delay();
        }
    } else if (std::strcmp(argv[1], "click") == 0) {
        NoView view;
        FakePort port;
        port.isOpen = true;
        varnok::PanelActions actions(view, port);
        for (int i = 0; i < times; ++i) {
            actions.OutOn_Click(0);
        }
    } else {
        return 2;
    }
    return 0;
}
