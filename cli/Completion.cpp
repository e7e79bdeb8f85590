/*
 * Builds the text of a bash or zsh completion script from the option table, so that the scripts
 * offer the options --help shows. eachShown keeps only the table lines that have both a long name
 * and a summary. Each builder walks those lines once and gathers one piece per option, which it
 * then splices into a fixed script body. Choice values are offered from the table's
 * space-separated choices, file and folder values come from the shell's own file completion, and
 * text or number values get nothing offered.
 */
#include "cli/Completion.h"

namespace tallyfold::cli {

namespace {

// The words offered for one option, long form first: "--name -n" with a short name, "--name"
// without; bashScript joins them with spaces into the list offered after a dash.
std::string names(const OptionInfo& o)
{
    std::string words = std::string("--") + o.longName;
    if (o.shortName)
        words += std::string(" -") + o.shortName;
    return words;
}

// The options a shell offers: every one --help shows.
template <class Visit> void eachShown(Visit visit)
{
    for (const OptionInfo& o : optionTable())
        if (o.longName && o.summary)
            visit(o);
}

std::string bashScript()
{
    std::string all, cases;
    // A bash case pattern that matches either spelling, such as "--name|-n", so an arm fires
    // whichever form is the previous word.
    const auto patterns = [](const OptionInfo& o) {
        return std::string("--") + o.longName + (o.shortName ? std::string("|-") + o.shortName : "");
    };
    std::string silent; // values nothing can be offered for
    eachShown([&](const OptionInfo& o) {
        if (!all.empty())
            all += ' ';
        all += names(o);
        switch (o.kind) {
        case ValueKind::Choice:
            cases += "    " + patterns(o) + ") mapfile -t COMPREPLY < <(compgen -W '" + o.choices +
                     "' -- \"$cur\") ;;\n";
            break;
        case ValueKind::File:
            cases += "    " + patterns(o) + ") _tallyfold_count_files -f ;;\n";
            break;
        case ValueKind::Folder:
            cases += "    " + patterns(o) + ") _tallyfold_count_files -d ;;\n";
            break;
        case ValueKind::Text:
        case ValueKind::Number:
            // Text and number options still get a case arm, an empty one, so the default arm
            // offers neither file names nor options where a value must be typed.
            if (!silent.empty())
                silent += '|';
            silent += patterns(o);
            break;
        case ValueKind::None:
            break;
        }
    });
    // The body splits --option=value into the option and the value being typed, keeping prefix to
    // put back on each reply. Once a "--" word comes before the cursor, it offers only file names.
    // Otherwise it matches the previous word against the per-option arms; the default arm offers
    // option names after a dash, file names elsewhere, and nothing for an unknown --option=.
    return "# bash completion for tallyfold-count, written by 'tallyfold-count --completion bash'\n"
           "# from the options --help shows.\n"
           "\n"
           "_tallyfold_count_files()\n"
           "{\n"
           "    mapfile -t COMPREPLY < <(compgen \"$1\" -- \"$cur\")\n"
           "    compopt -o filenames 2>/dev/null\n"
           "}\n"
           "\n"
           "_tallyfold_count()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev= prefix= i\n"
           "    COMPREPLY=()\n"
           "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    # --option=value is one word, or three when '=' breaks words.\n"
           "    if [[ $cur == --*=* ]]; then\n"
           "        prev=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}\n"
           "    elif [[ $cur == = && $prev == --* ]]; then\n"
           "        cur=\n"
           "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
           "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
           "    fi\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        if [[ ${COMP_WORDS[i]} == -- ]]; then\n"
           "            _tallyfold_count_files -f\n"
           "            return\n"
           "        fi\n"
           "    done\n"
           "    case $prev in\n" +
           cases + (silent.empty() ? "" : "    " + silent + ") ;;\n") +
           "    *)\n"
           "        if [[ -n $prefix ]]; then\n"
           "            return\n"
           "        elif [[ $cur == -* ]]; then\n"
           "            mapfile -t COMPREPLY < <(compgen -W '" +
           all +
           "' -- \"$cur\")\n"
           "        else\n"
           "            _tallyfold_count_files -f\n"
           "        fi\n"
           "        ;;\n"
           "    esac\n"
           "    if [[ -n $prefix ]]; then\n"
           "        COMPREPLY=(\"${COMPREPLY[@]/#/$prefix}\")\n"
           "    fi\n"
           "}\n"
           "\n"
           "complete -F _tallyfold_count tallyfold-count\n";
}

// A text inside a single-quoted zsh word, as _arguments reads a description: quotes closed
// around an apostrophe, brackets and colons escaped.
std::string zshDescription(const char* text)
{
    std::string out;
    // Example: "a [b]" becomes "a \[b\]", and "it's" becomes "it'\''s", which closes the quote,
    // adds a quoted apostrophe and reopens the quote.
    for (const char* p = text; *p; ++p) {
        if (*p == '\'')
            out += "'\\''";
        else {
            if (*p == '[' || *p == ']' || *p == ':' || *p == '\\')
                out += '\\';
            out += *p;
        }
    }
    return out;
}

std::string zshScript()
{
    std::string zshArguments;
    eachShown([&](const OptionInfo& o) {
        // In _arguments, a trailing '=' lets the value follow in the same word after an equals
        // sign or come as the next word.
        const std::string longForm = std::string("--") + o.longName + (o.valueName ? "=" : "");
        // Repeated options stay on offer; another is offered until it is given in either form.
        const std::string prefix = o.repeats     ? "*"
                                   : o.shortName ? std::string("(-") + o.shortName + " --" + o.longName + ")"
                                                 : "";
        // The quote stays open across the prefix; with a short name it is closed around a brace
        // expansion, so zsh expands 'p'{-n+,--name=}'[summary]:value:action' into two specs
        // sharing the quoted tail. The '+' lets the short option's value follow in the same word
        // or the next.
        std::string argument = "'" + prefix;
        if (o.shortName)
            argument += std::string("'{-") + o.shortName + (o.valueName ? "+" : "") + "," + longForm + "}'";
        else
            argument += longForm;
        argument += '[';
        argument += zshDescription(o.summary);
        argument += ']';
        // An option without a value ends at its description; one with a value adds ":name:action"
        // to say what is offered.
        if (o.valueName) {
            argument += std::string(":") + o.valueName + ":";
            switch (o.kind) {
            case ValueKind::Choice:
                argument += std::string("(") + o.choices + ")";
                break;
            case ValueKind::File:
                argument += "_files";
                break;
            case ValueKind::Folder:
                argument += "_files -/";
                break;
            default:
                argument += " "; // a value to type: the name shows, nothing is offered
            }
        }
        zshArguments += "    " + argument + "' \\\n";
    });
    // -s lets single-letter options share one word and -S makes "--" end the options; every spec
    // line ends in a backslash, so the closing '*:file:_files' both offers files for the other
    // words and ends the command.
    return "#compdef tallyfold-count\n"
           "# zsh completion for tallyfold-count, written by 'tallyfold-count --completion zsh'\n"
           "# from the options --help shows.\n"
           "\n"
           "_arguments -s -S \\\n" +
           zshArguments + "    '*:file:_files'\n";
}

} // namespace

// Shell::None gives an empty string.
std::string completionScript(Shell shell)
{
    switch (shell) {
    case Shell::Bash:
        return bashScript();
    case Shell::Zsh:
        return zshScript();
    case Shell::None:
        break;
    }
    return {};
}

} // namespace tallyfold::cli
