// The floor for bench_mqtt's varnok-ctl row: a program that starts Qt Core and libmosquitto, as
// every client of the broker in this project does, and ends at once. What it costs is the price
// of those libraries alone, before any option is read or any packet is sent.
#include <QCoreApplication>

#include <mosquitto.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    mosquitto_lib_init();
    mosquitto_lib_cleanup();
    return 0;
}
