#pragma once

// The telescope chooser and the "Connecting" window of the telescope link.
//
// CDlgTelescopeChooser lists the telescope drivers registered in the store
// (sub-keys of the machine hive's "software\ASCOM\Telescope Drivers", each
// shown by its unnamed value, else its name) and, on the user's Discover,
// the Alpaca telescopes the network offers (ascom/AlpacaDiscovery.h). A
// chosen discovered telescope is registered first: its name, its device
// name as the description and its address in the stored form. The chosen
// driver's name is the result; Cancel gives an empty name.
//
// CDlgConnecting (3456) is shown and painted, with the wait cursor, while a
// link opens. User-interface thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ascom/AlpacaDiscovery.h"
#include "framework/Dialog.h"

namespace zylar::fw {
class WaitCursor;
}

namespace zylar::camera {

namespace chooser_id {
inline constexpr int kTemplate = 3461;
inline constexpr int kList = 3462;
inline constexpr int kDiscover = 3463;
inline constexpr int kNote = 3464;
}  // namespace chooser_id

// The store's name of a discovered telescope ("Alpaca.127.0.0.1.11111.0").
std::string DiscoveredDriverName(const DiscoveredTelescope& telescope);
// Registers a discovered telescope in the machine hive; its name.
std::string RegisterDiscoveredTelescope(const DiscoveredTelescope& telescope);

class CDlgTelescopeChooser : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  // current: the name chosen so far, selected when it is listed.
  CDlgTelescopeChooser(std::string current, QWidget* parent = nullptr);
  ~CDlgTelescopeChooser() override;

  void OnDiscover();
  // The chosen driver's name after OK (empty after Cancel).
  const std::string& Chosen() const { return m_chosen; }
  // The names of the list's rows, in order.
  const std::vector<std::string>& RowNames() const { return m_rowNames; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void AddRow(const std::string& text, const std::string& name, int discovered);
  std::string m_current;
  std::string m_chosen;
  std::vector<std::string> m_rowNames;
  std::vector<int> m_rowDiscovered;  // index into m_found, -1 for a registered driver
  std::vector<DiscoveredTelescope> m_found;
};

// "Choose": the current name in, the chosen one out (empty: cancelled).
// The chooser dialog, run modally over parent, unless replaced.
using TelescopeChooser = std::function<std::string(QWidget* parent, const std::string& current)>;
void SetTelescopeChooser(TelescopeChooser chooser);
std::string ChooseTelescopeName(QWidget* parent, const std::string& current);

class CDlgConnecting : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  CDlgConnecting();
};

// The link's notice: true shows and paints the "Connecting" window under the
// wait cursor, false removes both. Without an application object nothing is
// shown.
class ConnectingWindow {
 public:
  ConnectingWindow();
  ~ConnectingWindow();
  void Notice(bool connecting);

 private:
  std::unique_ptr<CDlgConnecting> m_dialog;
  std::unique_ptr<zylar::fw::WaitCursor> m_cursor;
};

}  // namespace zylar::camera
