// The base of every data-access component: an owner that destroys what it
// owns.  A component made with an owner joins the owner's Components list (in
// creation order) and is destroyed with it, the last made first; destroying a
// component on its own takes it out of its owner's list.
#pragma once

#include <string>
#include <vector>

namespace db {

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
  std::string name_;
};

}  // namespace db
