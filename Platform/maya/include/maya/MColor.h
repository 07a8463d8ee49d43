/*
 * Stores a colour as four public floats, reachable by name or by index, with arithmetic that
 * returns a new colour and leaves its operands alone.
 */
#pragma once
// An RGBA colour of floats.

#include <maya/MTypes.h>

class MColor {
public:
  MColor();
  // Three arguments give an opaque colour, as alpha defaults to 1.
  MColor(float rr, float gg, float bb, float aa = 1.0f);
  MColor(const MColor& other);
  MColor& operator=(const MColor& other);
  float operator[](unsigned int index) const;
  float& operator[](unsigned int index);
  MColor operator+(const MColor& other) const;
  MColor operator-(const MColor& other) const;
  MColor operator*(float scale) const;
  bool operator==(const MColor& other) const;
  bool operator!=(const MColor& other) const;

  float r;
  float g;
  float b;
  float a;
};
