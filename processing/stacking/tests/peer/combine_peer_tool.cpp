// Runs the Combine command's driver on image files opened as documents, the
// Align Images window answering OK with its stored settings, and saves the
// result as 32-bit float FITS for the peer script:
//
//   combine_peer_tool --method K --out RESULT.fit FILE...
//
// Printed: "title T" (the result's name).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../AlignTestSupport.h"
#include "engine/FitsFile.h"

using namespace aligntest;

int main(int argc, char** argv) {
  std::string out, method = "0";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--method" && i + 1 < argc) method = argv[++i];
    else files.push_back(a);
  }
  if (files.size() < 2 || out.empty()) {
    std::fprintf(stderr, "usage: combine_peer_tool --method K --out RESULT.fit FILE...\n");
    return 2;
  }
  AlignFixture f;
  CombineList list;
  std::vector<CZylarDoc*> sources;
  for (const std::string& path : files) {
    CZylarDoc* doc = f.Open(path);
    if (!doc) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 1;
    }
    sources.push_back(doc);
    list.images.push_back(doc->image);
  }
  zf::WriteProfileValue(zf::DialogValueName(285, "AlignMode"), "0");
  zf::WriteProfileValue(zf::DialogValueName(285, "OutputMode"), method);
  f.Combine(list, 2, [](CDlgProcAlign& d) { d.Click(CDlgTemplate::kOkButton); });
  for (CZylarDoc* doc : OpenImageDocuments()) {
    if (std::find(sources.begin(), sources.end(), doc) != sources.end()) continue;
    std::printf("title %s\n", doc->GetTitle().c_str());
    return IPR_FitsSave(out.c_str(), IPR_FindImageSlot(doc->image), -32) == IPR_OK ? 0 : 1;
  }
  std::fprintf(stderr, "no result: %s\n", f.messages.Count() ? f.messages.Last().text.c_str() : "");
  return 1;
}
