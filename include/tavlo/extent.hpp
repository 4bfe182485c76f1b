#pragma once
/// \file
/// The size a container gives a component, in twips (1/1440 inch).

namespace tavlo::platform {

/// A component's size in twips, as Resize reports it.
struct Extent {
  /// Width in twips.
  float Width = 0.0f;
  /// Height in twips.
  float Height = 0.0f;
};

/// Both components show a 32 x 32 pixel icon box that measures 510 x 510 twips.
inline constexpr float kIconTwips = 510.0f;

}  // namespace tavlo::platform
