#pragma once
// How a tab of an installed web app is shown. The web-app runtime builds it from the app's
// record whenever the tab's view is made (opened, or woken from sleep); later changes of the
// app's settings reach a tab only with its next view.
#include <string>
#include <vector>

namespace kivo::browser::model {

struct TabMode {
  std::string app;                  // the app's id
  std::string label;                // its name, with the account when it has one
  std::vector<std::string> scopes;  // its own scope first, then its extra scopes
  bool notifications = false;
  bool keep_running = false;  // notifications or running in the background is on
  bool operator==(const TabMode&) const = default;
};

}  // namespace kivo::browser::model
