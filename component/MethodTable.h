// The V8Uzi component: the TV8Net class and its method table.
#pragma once

#include "binding/Binding.h"

class TV8Net : public TV8UserObject {
 public:
  static TV8UserObject* Create() { return new TV8Net(); }
  ~TV8Net() override;
  bool DoInit() override;
};

// Registers TV8Net with its methods and property; run once while the library loads.
void RegisterMethodTable();
