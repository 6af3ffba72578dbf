#pragma once
// The rescaler's kernels: a weight function f(x) of the distance x (in source pixels) from
// the destination pixel's centre, and its support radius `width`.

class GenericFilter {
public:
  explicit GenericFilter(double width) : width(width) {}
  virtual ~GenericFilter() = default;
  virtual double evaluate(double x) const = 0;

  double width;  // support radius in source pixels: f(x) is 0 for abs(x) beyond it
};

// "Nearest": 1 within half a pixel (both ends included, so a tie averages two sources).
class BoxFilter : public GenericFilter {
public:
  BoxFilter() : GenericFilter(0.5) {}
  double evaluate(double x) const override;
};

class BilinearFilter : public GenericFilter {
public:
  BilinearFilter() : GenericFilter(1.0) {}
  double evaluate(double x) const override;
};

// The Mitchell-Netravali cubic with B = C = 1/3.
class BicubicFilter : public GenericFilter {
public:
  BicubicFilter();
  double evaluate(double x) const override;

private:
  double p0, p2, p3;      // polynomial for abs(x) < 1
  double q0, q1, q2, q3;  // polynomial for 1 <= abs(x) < 2
};

class Lanczos3Filter : public GenericFilter {
public:
  Lanczos3Filter() : GenericFilter(3.0) {}
  double evaluate(double x) const override;
};

// The cubic B-spline; its formula has its support of 2 built in.
class BSplineFilter : public GenericFilter {
public:
  BSplineFilter() : GenericFilter(2.0) {}
  double evaluate(double x) const override;
};

// A new kernel for a ResizeKernel number (0..4), or null for any other number.
// The caller deletes it.
GenericFilter* CreateResizeFilter(int method);
