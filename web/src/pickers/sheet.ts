// The heights of a phone bottom sheet and where a drag ends.

export interface Detents {
  medium: number;
  large: number;
}

export const detents = (windowHeight: number): Detents => ({
  medium: Math.round(windowHeight * 0.55),
  large: Math.round(windowHeight * 0.92),
});

const CLOSE_BELOW_PX = 130;
const FLICK_PX = 36;
const FLICK_PX_PER_MS = 0.55;

/**
 * After a drag released at `height`: close when too short or flicked down
 * (`downPx` moved down in `ms`), else the nearer detent.
 */
export function releaseTo(height: number, downPx: number, ms: number, d: Detents): "close" | "medium" | "large" {
  if (height < CLOSE_BELOW_PX) return "close";
  if (downPx > FLICK_PX && ms > 0 && downPx / ms > FLICK_PX_PER_MS) return "close";
  return height < (d.medium + d.large) / 2 ? "medium" : "large";
}

/** The height while dragging: never above large. */
export const dragHeight = (start: number, dy: number, d: Detents): number => Math.max(0, Math.min(d.large, start - dy));
