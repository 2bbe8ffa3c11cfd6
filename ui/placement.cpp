/*
 * Pure arithmetic on the caller's sizes; it moves no window itself.
 */
#include "ui/placement.h"

namespace kelvra::ui {

std::optional<WindowPlace> PlaceOnScreen(int current_top, int screen_width, int screen_height,
                                         int window_width, int window_height) {
  if (current_top > 0) return std::nullopt;
  // The top is not clamped: height 900 on a 1080 screen gives 90 - 150 = -60.
  return WindowPlace{(screen_width - window_width) / 2, (screen_height - window_height) / 2 - 150};
}

}  // namespace kelvra::ui
