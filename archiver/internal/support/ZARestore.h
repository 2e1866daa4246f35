// TRestore: sets a field for the length of a scope and puts its value back when
// the scope ends, however it ends (an exception included).
#pragma once

template <typename T>
class TRestore {
 public:
  TRestore(T& Field, T Value) : FField(Field), FSaved(Field) { Field = Value; }
  ~TRestore() { FField = FSaved; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FField;
  T FSaved;
};
