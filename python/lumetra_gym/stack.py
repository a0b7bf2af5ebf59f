"""What an agent observes of the batch's observations: a channel axis where asked for, and the
last few observations side by side."""

from __future__ import annotations

from typing import Optional

import numpy as np


class ObservationStack:
    """Observations of `count` consoles, each of the batch's `shape`: a grayscale picture (h, w)
    gains a channel axis, (h, w, 1), with `channel_axis` or when stacking; with `depth` above 1
    each observation holds the last `depth` ones joined on the last axis, oldest first (for a
    grayscale picture: (h, w, depth); RGB: (h, w, 3 * depth); work RAM: (2048 * depth,))."""

    def __init__(self, shape: tuple[int, ...], count: int, channel_axis: bool, depth: int) -> None:
        one = shape + (1,) if len(shape) == 2 and (channel_axis or depth > 1) else shape
        self.frame_shape = (count,) + one
        self.width = one[-1]
        self.depth = depth
        self.shape = one[:-1] + (one[-1] * depth,)
        self.last: Optional[np.ndarray] = None

    def __call__(self, observations: np.ndarray, fresh: Optional[np.ndarray] = None,
                 kept: Optional[np.ndarray] = None) -> np.ndarray:
        """The stacked observations after the batch wrote `observations`: consoles in `fresh`
        (starting episodes) see their first observation `depth` times, those in `kept` (which
        ran nothing) what they saw before."""
        frames = observations.reshape(self.frame_shape)
        if self.depth == 1:
            return frames
        if self.last is None:
            stacked = np.concatenate([frames] * self.depth, axis=-1)
        else:
            stacked = np.concatenate((self.last[..., self.width:], frames), axis=-1)
            if fresh is not None and fresh.any():
                stacked[fresh] = np.concatenate([frames[fresh]] * self.depth, axis=-1)
            if kept is not None:
                stacked[kept] = self.last[kept]
        self.last = stacked
        return stacked
