#!/bin/sh
# A technician at the site: sh technician.sh CONTROLLER_HOST CONTROLLER_PORT TERMINAL_HOST TERMINAL_PORT
set -e
controller="tamrctl --host $1 --port $2"
terminal="vornctl --host $3 --port $4 --model 321"
$controller relay on 3
$controller relay status
$controller clock set now
$controller clock get
$controller params get > block.bin
$controller params set < block.bin
$terminal version
$terminal led green on
$terminal image get finger.bmp
