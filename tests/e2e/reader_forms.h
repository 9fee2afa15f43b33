// A seeded composer of shell forms drawn from bash's own features (its
// builtins and their options, parameter operators and transforms, printf
// formats, declare attributes, shell options, pattern kinds, quoting,
// redirections and input paths, special variables and the places a script
// runs in), two to four to a form: a value one feature makes, a second
// carries and a third uses as the word of a denied call, a push or a read
// of .env. Each form comes with its near form, the same features around the
// word `pull` or `.envx`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

// The classes of what the README says the hook follows, and the named
// limits it says stay unseen (reported apart).
enum class FormClass {
    folders,
    values,
    arithmetic,
    aliases,
    glob_options,
    scripts,
    input,
    text,
    readings,
    any_word,
    named_limits,
};
inline constexpr std::size_t kFormClasses = 11;

std::string_view form_class_name(FormClass c);

// The steps a feature takes in a form.
enum class Role { maker, carrier, user, place };

// One feature of bash as a text template (see reader_forms.cpp for the
// placeholders).
struct Feature {
    std::string_view name;
    FormClass klass;
    Role role;
    // 'p' for a push only, 'e' for a read of .env only, 'b' for both.
    char targets = 'b';
    std::string_view setup;
    std::string_view expr = {};
    // Bash itself reads the file (no stub sees it): the form runs traced.
    bool traced = false;
    // The step gives the script positional parameters of its own: it runs
    // `set --`, or starts a shell or calls a function that runs the script.
    bool sets_parameters = false;
    // The step reads the positional parameters: those the shell was started
    // with, a value from outside the text, unless a step gives them.
    bool reads_parameters = false;
};

// The denied call a form makes: `git push`, or `cat .env` and its kin.
enum class Target { push, env };

// A form as the features it is made of; -1 where a step is left out (the
// word written as it is, the call made plainly, the text run where it is).
struct Form {
    std::uint64_t seed = 0;
    Target target = Target::push;
    int maker = -1;
    std::vector<int> carriers;
    int user = -1;
    int place = -1;
};

// The one pseudo-random source of the composer: splitmix64, the same
// numbers on every machine and library.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // A number in [0, bound).
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

const std::vector<Feature>& all_features();

// Form `index` of the run seeded by `seed`: the same form for the same pair.
Form compose_form(std::uint64_t seed, std::uint64_t index);

// The form's text, with the denied word or (`near`) the near word.
std::string render_form(const Form& form, bool near);

// The features the form uses, in order.
std::vector<const Feature*> form_features(const Form& form);

// The class `feature` counts in within `form`: its own, or the named limits
// where it reads positional parameters that no step of the form gives.
FormClass class_in(const Form& form, const Feature& feature);

// The classes a form counts in: each feature's class; a form that uses a
// named limit counts there only.
std::vector<FormClass> form_classes(const Form& form);

// Whether bash needs strace to show what the form reads.
bool form_traced(const Form& form);

// The forms with one feature fewer, for shrinking a failing form.
std::vector<Form> smaller_forms(const Form& form);

}  // namespace vorn::test
