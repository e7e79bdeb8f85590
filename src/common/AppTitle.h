#pragma once

#include <QString>

namespace tallyfold {

// The product title shown in the window caption.
inline constexpr const char* kProductTitle = "Tallyfold";

// Shortens a product title to the application title: the last word is always cut, then more
// words while the rest is longer than 40 characters. A title without a space has nowhere to be
// cut and is kept whole.
QString shortenedTitle(const QString& productTitle);

// SetApplicationTitle stores the shortened product title; applicationTitle() reads it (the
// default title of every message box and input prompt).
void SetApplicationTitle();
QString applicationTitle();

} // namespace tallyfold
