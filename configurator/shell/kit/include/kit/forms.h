// Helpers every form of the program shares: its caption, its fonts, its size and place.
// Sizes in the original are twips (1/1440 inch); they become pixels at the screen's
// logical resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tunedeck::kit {

// gCommMode values.
constexpr int kOnLine = 0;
constexpr int kOffLine = 1;
constexpr int kDemo = 2;

// The caption TD3Routines.SetFormCaption gives: captionString followed directly by title,
// then "  (Off-Line)" off-line or "  (Demo mode)" in demo mode; nullopt for any other mode
// (the caption is then left as it is). Texts are Windows-1252 bytes.
std::optional<std::string> formCaption(std::string_view captionString, std::string_view title,
                                       int commMode);

// TD3Routines.SetFormCaption(form, title) with the branding caption (gCaptionString) and the
// mode (gCommMode) given. Screens pass their title with a leading blank (" Status"); the main
// window passes an empty text.
void SetFormCaption(QWidget& form, std::string_view title, std::string_view captionString,
                    int commMode);

// The family every form and most control kinds use.
inline constexpr const char* kFormFontFamily = "MS Sans Serif";

// TD3Routines.SetFormFonts: the form's font becomes "MS Sans Serif"; so does the font of
// each chart, combo box, label, up-down control, command button, list box, frame and check
// box whose font is not "Symbol". Text boxes, option buttons and every other kind keep their
// fonts. Sizes and styles are kept. Then the form is redrawn.
void SetFormFonts(QWidget& form);

// TD3Routines.CenterForm: unless the form is maximised, centres its outer frame on its
// screen.
void CenterForm(QWidget& form);

// TD3Routines.SetStandardFormSize: normal window state, top and left -60 twips, outer
// height 7320 and width 9720 twips.
void SetStandardFormSize(QWidget& form);

// Twips to pixels at the logical resolution of the widget's screen (15 twips a pixel at 96
// dots per inch).
int twipsToPixelsX(int twips, const QWidget* widget = nullptr);
int twipsToPixelsY(int twips, const QWidget* widget = nullptr);

} // namespace tunedeck::kit
