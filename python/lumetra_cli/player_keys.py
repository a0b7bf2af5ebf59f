"""The keyboard layout of `lumetra play` (kept apart so that --help works without pygame)."""

# pygame key names -> pad button index (A, B, Select, Start, Up, Down, Left, Right)
PAD_KEYS = {"x": 0, "z": 1, "right shift": 2, "return": 3, "up": 4, "down": 5, "left": 6, "right": 7}

KEY_HELP = """keys:
  arrows        d-pad
  X / Z         A / B
  Enter         Start
  Right Shift   Select
  P             pause / resume
  M             record an input movie / stop and save it (lumetra-DATE-TIME.movie, here)
  V             show the name tables, pattern tables, palette, sprites, then the game again
  F5 / F9       save / load state (slot 0)
  Esc           quit
The window title shows "paused" while paused and, for a moment, "saved", "loaded" or "empty slot".
Battery RAM is written however the player ends (Esc, closing the window, Ctrl-C)."""
