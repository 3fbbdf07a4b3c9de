/*
 * Maps command ids to the functions that run their dialogs, beside separate slots for calibration
 * and combining. One instance, made on first use, serves the callers; a command without a runner
 * yields false and nothing is run.
 */
#include "app/ProcessingRegistry.h"

#include "app/CalibrationSetup.h"

void ProcessingRegistry::RegisterDialog(int commandId, DialogRunner runner) {
  // An empty runner withdraws the command, so RunDialog can call what it finds without testing it.
  if (runner) m_dialogs[commandId] = std::move(runner);
  else m_dialogs.erase(commandId);
}

bool ProcessingRegistry::HasDialog(int commandId) const { return m_dialogs.count(commandId) != 0; }

bool ProcessingRegistry::RunDialog(int commandId, CZylarDoc* target, int* result) const {
  auto it = m_dialogs.find(commandId);
  if (it == m_dialogs.end()) return false;
  // The runner may replace registrations while it runs: call a copy.
  const DialogRunner runner = it->second;
  const int r = runner(target);
  if (result) *result = r;
  return true;
}

bool ProcessingRegistry::RunCalibrationSetup(CalibrationSetup& setup) const {
  if (!m_calibration) return false;
  const CalibrationRunner runner = m_calibration;
  return runner(setup);
}

void ProcessingRegistry::Clear() {
  m_dialogs.clear();
  m_calibration = nullptr;
  m_combine = CombineDriver{};
  m_combineColor = nullptr;
}

ProcessingRegistry& TheProcessingRegistry() {
  static ProcessingRegistry registry;
  return registry;
}
