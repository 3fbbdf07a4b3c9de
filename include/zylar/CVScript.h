#pragma once

// The camera control library's scripting interface, returned by CCDScript:
// forty-eight operations in a fixed slot order, then the virtual destructor.
// The order is the interface between the two modules. The library owns its
// one static object; callers never delete it. The main program uses only
// ActivateAllPages (slot 17); GetLastMessage (slot 1) serves scripted use.
// Every other slot answers a fixed value in the library; their arguments are
// 32-bit values (or the pointers named) whose meaning is reserved.

class CVScript {
 public:
  virtual double Reserved00() = 0;
  // 1: the camera window's last kept message; empty without a window.
  virtual const char* GetLastMessage() = 0;
  virtual int Reserved02() = 0;
  virtual void Reserved03(int a) = 0;
  virtual int Reserved04(int a, int b) = 0;
  virtual char* Reserved05(char* buffer) = 0;
  virtual char* Reserved06(char* buffer) = 0;
  virtual char* Reserved07(char* buffer) = 0;
  virtual int Reserved08(int a, int b, int c, int d, int e) = 0;
  virtual int Reserved09() = 0;
  virtual float Reserved10() = 0;
  virtual float Reserved11() = 0;
  virtual int Reserved12() = 0;
  virtual void Reserved13() = 0;
  virtual void Reserved14(int a, int b) = 0;
  virtual int Reserved15(int a, int b) = 0;
  virtual void Reserved16() = 0;
  // 17: activates every page of the camera window once, then the page that was
  // active; 1 when the window exists, else 0 (nothing done).
  virtual int ActivateAllPages() = 0;
  virtual int Reserved18() = 0;
  virtual void Reserved19(int a, int b, int c, int d) = 0;
  virtual int Reserved20(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k) = 0;
  virtual int Reserved21(int a, int b, int c) = 0;
  virtual void Reserved22(int a, int b) = 0;
  virtual int* Reserved23(int* value) = 0;
  virtual void Reserved24(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) = 0;
  virtual short Reserved25() = 0;
  virtual double Reserved26() = 0;
  virtual int Reserved27() = 0;
  virtual int Reserved28() = 0;
  virtual void Reserved29() = 0;
  virtual int Reserved30() = 0;
  virtual int Reserved31() = 0;
  virtual int Reserved32(int a, int b, int c, int d, int e) = 0;
  virtual void Reserved33(int a, int b, int c) = 0;
  virtual int Reserved34(int a, int b) = 0;
  virtual int Reserved35() = 0;
  virtual void Reserved36(int a) = 0;
  virtual int Reserved37() = 0;
  virtual double Reserved38() = 0;
  virtual void Reserved39(int a, int b) = 0;
  virtual void Reserved40(short* a, short* b, short* c, short* d, short* e, short* f) = 0;
  virtual int Reserved41() = 0;
  virtual int Reserved42(int a, int b) = 0;
  virtual int Reserved43(int a, int b) = 0;
  virtual int Reserved44(int a, int b, int c) = 0;
  virtual int Reserved45(int a, int b, int c) = 0;
  virtual void Reserved46(int a) = 0;
  virtual int Reserved47(int a) = 0;
  // 48.
  virtual ~CVScript() = default;
};
