"""A door that opens for enrolled fingers:
python3 door_loop.py TERMINAL_HOST:PORT CONTROLLER_HOST:PORT EVENTS TEMPLATE_FILE..."""
import sys
import time

from access_control import Pendra, tamr11xc, vornc

terminal_host, terminal_port = sys.argv[1].rsplit(":", 1)
controller_host, controller_port = sys.argv[2].rsplit(":", 1)
names = sys.argv[4:]
enrolled = Pendra.Gallery(image_type=1, match_threshold=50)
for number, name in enumerate(names):  # id: the file's place on the command line
    with open(name, "rb") as file:
        enrolled.add(number, file.read())
vornc.set_open_timeout(200)  # the pauses after connecting (the libraries wait 1000 ms)
tamr11xc.set_open_timeout(200)
with vornc.Terminal(321, terminal_host, int(terminal_port)) as terminal, \
        tamr11xc.RelayController(1112, controller_host, int(controller_port)) as door:
    for event in range(int(sys.argv[3])):
        print("present a finger", flush=True)
        while not terminal.finger_present_v2():
            time.sleep(0.05)
        image = terminal.get_image_v2()
        best = enrolled.identify(image, top=1)        # on every core
        if best and best[0].score >= 50:
            door.relay_on_timer(0x01, 1)              # the door's relay 1, for one second
            terminal.flash_led(1, 300)                # green
            print(f"let in: {names[best[0].id]}, score {best[0].score}", flush=True)
        else:
            terminal.flash_led(2, 300)                # red
            print(f"refused: best score {best[0].score if best else 0}", flush=True)
        while terminal.finger_present_v2():           # until the finger is lifted
            time.sleep(0.05)
