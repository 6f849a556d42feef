"""Enrols a finger from a type 321 terminal: python3 enrol.py HOST:PORT TEMPLATE_FILE"""
import sys
import time

from access_control import Pendra, vornc

host, port = sys.argv[1].rsplit(":", 1)
vornc.set_open_timeout(200)  # the pause after connecting (the library waits 1000 ms)
recogniser = Pendra.ProcTemp(image_type=1, match_threshold=50)
template, counter, result = bytearray(Pendra.TEMPLATE_SIZE), 0, 0
with vornc.Terminal(321, host, int(port)) as terminal:
    while result != Pendra.TEMPLATE_COMPLETE:
        print("place the finger", flush=True)
        while not terminal.finger_present_v2():
            time.sleep(0.05)
        result, counter = recogniser.create_template(terminal.get_image_v2(), template, counter)
        print("lift the finger", flush=True)
        while terminal.finger_present_v2():
            time.sleep(0.05)
with open(sys.argv[2], "wb") as file:
    file.write(template)
print(f"enrolled from {counter} images into {sys.argv[2]}")
