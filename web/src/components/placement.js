// Where the select's list goes, from its trigger's rectangle on the screen.

export const GAP = 6;
const MIN_HEIGHT = 80;
const MAX_HEIGHT = 240;
const ROOM_FOR_DOWNWARD = 160;

/** { top, left, width, maxHeight, upward } for a trigger rectangle and the window's inner height. */
export function placeList(rect, innerHeight) {
  const below = innerHeight - rect.bottom - GAP;
  const above = rect.top - GAP;
  const upward = below < ROOM_FOR_DOWNWARD && above > below;
  const room = upward ? above : below;
  const maxHeight = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, room));
  return {
    upward,
    maxHeight,
    top: upward ? rect.top - GAP - maxHeight : rect.bottom + GAP,
    left: rect.left,
    width: rect.width,
  };
}
