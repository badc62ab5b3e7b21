"""Writing of a generated source: the file is only touched when its text
changes, so that a build does not recompile what did not change."""


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
