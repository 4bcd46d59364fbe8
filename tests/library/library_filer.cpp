// Files one PDF COUNT times into the library that the settings store names for APP, as the
// component does (fnAddToApplication: the database opened anew, the filing's deadline). Exit status: the number of failed
// filings (capped at 100). Used by the concurrency test and the benchmark.
//   library_filer SETTINGS APP PDF COUNT
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/component_state.hpp"
#include "core/text_forms.hpp"
#include "library/filing.hpp"
#include "library/library_entries.hpp"
#include "messages/message_presenter.hpp"
#include "settings/settings_store.hpp"

int main(int argc, char** argv) {
  using namespace autotallix;
  if (argc != 5) {
    std::fputs("usage: library_filer SETTINGS APP PDF COUNT\n", stderr);
    return 100;
  }
  ComponentState state;
  state.settings = std::make_shared<SettingsStore>(argv[1]);
  state.presenter = std::make_shared<StderrPresenter>();
  state.g_strApplication = argv[2];
  state.g_intSqlVer = toInt16(LibraryEntries(*state.settings, argv[2]).sqlVersion());
  const int count = std::atoi(argv[4]);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (!fnAddToApplication(state, argv[3])) ++failed;
  }
  return failed > 100 ? 100 : failed;
}
