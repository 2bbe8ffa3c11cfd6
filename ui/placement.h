// Where the window goes when the web strip completes a document.
#ifndef KELVRA_UI_PLACEMENT_H_
#define KELVRA_UI_PLACEMENT_H_

#include <optional>

namespace kelvra::ui {

struct WindowPlace {
  int left = 0;
  int top = 0;
  bool operator==(const WindowPlace&) const = default;
};

// Nothing when the window's top edge is below the top of the screen
// (top > 0); otherwise centred horizontally and 150 pixels above the
// vertical centre of the primary screen. Sizes are the window's outer size.
// The halves truncate toward zero, so a window wider than the screen by 49
// pixels gets the left -24.
std::optional<WindowPlace> PlaceOnScreen(int current_top, int screen_width, int screen_height,
                                         int window_width, int window_height);

}  // namespace kelvra::ui

#endif  // KELVRA_UI_PLACEMENT_H_
