// The small start-up forms: frmAbout (the splash and the About box), frmWait ("Please
// Wait") and frmNetContr (whether to look for networked motion controllers).
//
// frmAbout is the About box while gSuppressEvents is not 0 (the About menu items set it
// around showModal) and stays until pbtAbout or its close box; otherwise it is the splash:
// it shows for 1.5 seconds, taking no input, and unloads itself.
#pragma once

#include "kit/screen.h"
#include "ui_frmAbout.h"
#include "ui_frmNetContr.h"
#include "ui_frmWait.h"

#include <array>
#include <string>

namespace tunedeck::configurator {

// The branding the About box shows; brandingFromState() takes it from shellState().
struct AboutBranding {
    std::string companyName = "Vantorq"; // gCompanyName; anything else is a private label
    std::string companyLetter;            // gCompanyLetter, in front of the version number
    std::string aboutLogo;                // gAboutLogo: private label's product logo file
    std::string companyAboutLogo;         // gCompanyAboutLogo: private label's company logo
    std::string companyLine;              // the line naming the maker
};
AboutBranding brandingFromState();

// The version and date the About box shows.
inline constexpr const char* kProgramVersion = "4.5.2";
inline constexpr const char* kProgramDate = "July 29, 2004";

// The forms' controls are declared in forms/frmAbout.ui, frmWait.ui and frmNetContr.ui and
// are members under their names through the generated classes.
class frmAbout : public kit::Screen, public Ui::frmAbout {
    Q_OBJECT
public:
    explicit frmAbout(AboutBranding branding = brandingFromState(), QWidget* parent = nullptr);

    void setBranding(AboutBranding branding) { branding_ = std::move(branding); }
    // Shows it modeless and returns at once (the splash while the main window's load goes
    // on); as a splash it unloads itself after its time.
    void showModeless();
    // How long the splash stays, in milliseconds (1500).
    void setSplashMilliseconds(int ms) { splashMs_ = ms; }

    void pbtAbout_Click();

    // lblCompany(0) in the frame, lblCompany(1) under the picture.
    std::array<QLabel*, 2> lblCompany{};

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(int& cancel, int unloadMode) override;

private:
    AboutBranding branding_;
    int splashMs_ = 1500;
};

class frmWait : public kit::Screen, public Ui::frmWait {
    Q_OBJECT
public:
    explicit frmWait(QWidget* parent = nullptr);
    void showModeless();

protected:
    void Form_Load() override;
};

class frmNetContr : public kit::Screen, public Ui::frmNetContr {
    Q_OBJECT
public:
    explicit frmNetContr(QWidget* parent = nullptr);

    void cmdYes_Click();
    void cmdNo_Click();

protected:
    void Form_Load() override;
};

// The controller-detection question as the main window's load asks it: shows frmNetContr
// modal and answers whether to detect networked controllers in this run (gDetectNetwork is
// 1 or gNetworkDetection is 1 afterwards).
bool AskNetworkDetection(QWidget* parent = nullptr);

// Registers the start-up screens' pictures (the library's resources); safe to call again.
void initScreenResources();

} // namespace tunedeck::configurator
