"""access_control: fingerprint terminals, relay controllers and fingerprint recognition.

Modules (imported on their own, each loads only its library):

- ``access_control.vornc``: terminals (:class:`access_control.vornc.Terminal`)
- ``access_control.tamr11xc``: relay controllers (:class:`access_control.tamr11xc.RelayController`)
- ``access_control.Pendra``: recognition (:class:`access_control.Pendra.ProcTemp`,
  :class:`access_control.Pendra.Gallery`, :func:`access_control.Pendra.identify`)

The command-line programs ``vornctl`` and ``tamrctl`` are ``access_control.vornctl`` and
``access_control.tamrctl``; ``accessctl`` (``access_control.accessctl``) is the client of the
site service accessd, over its HTTP API, and loads no library.
"""

from ._errors import ControllerError, DeviceError, RecognitionError, TerminalError
from ._image import Image

__all__ = ["DeviceError", "TerminalError", "ControllerError", "RecognitionError", "Image"]
