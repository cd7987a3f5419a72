#!/usr/bin/python3
"""A minimal bridge in Python for bench_mqtt to measure varnok-mqtt against.

It speaks the same topics (varnok/<id>/relay/<n>/set in, .../state out, retained, QoS 1) and
writes each command as varnok-mqtt does: one character per write, the same pause after each of
the first three (a busy wait as long as the caller measured varnok's to be), and the state
published only once the line has sent the last character (tcdrain). Nothing else: no queue, no
stall handling, no Home Assistant. Debian: python3-paho-mqtt, python3-serial.

    pybridge.py DEVICE BROKER_PORT ID PAUSE_SECONDS
"""
import sys
import time

import paho.mqtt.client as mqtt
import serial


def main():
    device, port, board, pause = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    line = serial.Serial(device, 9600, bytesize=8, parity="N", stopbits=1)
    prefix = "varnok/%s/relay/" % board

    def wait():
        end = time.perf_counter() + pause
        while time.perf_counter() < end:
            pass

    def on_connect(client, userdata, flags, rc):
        client.subscribe(prefix + "+/set", qos=1)
        client.publish("varnok/%s/availability" % board, "online", qos=1, retain=True)

    def on_message(client, userdata, message):
        relay = message.topic[len(prefix):].split("/")[0]
        payload = message.payload
        if relay not in ("1", "2", "3", "4") or payload not in (b"ON", b"OFF"):
            return
        command = b"O" + relay.encode() + (b"A" if payload == b"ON" else b"D") + b"\r"
        for i in range(4):
            line.write(command[i:i + 1])
            if i < 3:
                wait()
        line.flush()  # tcdrain: sent means left the line
        client.publish(prefix + relay + "/state", payload, qos=1, retain=True)

    client = mqtt.Client(client_id="pybridge-" + board)
    client.on_connect = on_connect
    client.on_message = on_message
    client.connect("127.0.0.1", port)
    sys.stderr.write("Connected to broker\n")
    sys.stderr.flush()
    client.loop_forever()


if __name__ == "__main__":
    main()
