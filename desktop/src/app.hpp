// The desktop application: the window "main" with the embedded page, and the bridge to the backend.
#pragma once

namespace tablori_desktop {

struct LaunchOptions {
  // Lets WebKitWebDriver control the window (tests only).
  bool automation = false;
};

// Runs the application until its window is closed; returns the process exit status.
int main(const LaunchOptions& options);

}  // namespace tablori_desktop
