"""What kavrel-install makes of its settings, worked out here from its rules rather than from its
code: the settings file it reads, the configuration, the summary and every file of an
installation, and how a Windows installation's bytes change with its folder."""

import os

# The webmaster password the installation tests install with.
PASSWORD = "s3cret webmaster"


def quoted(value):
    """A value as a settings file keeps its blanks at either end."""
    return f'"{value}"' if value != value.strip(" ") else value


def ini(settings, line_end="\n"):
    """The lines of a settings file that gives settings."""
    return line_end.join(f"{key} = {value}" for key, value in settings.items()) + line_end


def windows_join(*parts):
    return "\\".join(parts)


def slashes(path):
    return path.replace("\\", "/")


def drive_strip(path):
    return path[2:] if len(path) >= 2 and path[1] == ":" and path[0].isalpha() else path


def installation_settings(root, join):
    """Every setting, the folders below root (joined by join, the way the host names paths)."""
    return {"BaseDirectory": join(root, "www"), "InstallationDirectory": join(root, "www", "cgi-bin"),
            "RootDirectory": join(root, "kavrel"), "HostField1": "host's own", "MailerDirectory": join(root, "blat"),
            "ImageUrl": "http://www.example.com/images", "UserName": "Ann Smith", "Company": "Example Ltd",
            "Phone": "+1 555 0100", "ContactEmail": "contact@example.com", "AdminEmail": "admin@example.com",
            "HostField2": "x", "SmtpServer": "smtp.example.com"}


def relocated(files, old, new):
    """files as if installed below the Windows folder new instead of old: the installation
    writes a folder as given, with slashes, and with slashes and no drive."""
    spellings = [(old, new), (slashes(old), slashes(new)),
                 (drive_strip(slashes(old)), drive_strip(slashes(new)))]
    moved = {}
    for name, data in files.items():
        for before, after in spellings:
            data = data.replace(before.encode(), after.encode())
        moved[name] = data
    return moved


def expected_config(template, settings):
    mailer = settings["MailerDirectory"]
    if len(mailer) > 1 and not mailer.endswith("/"):
        mailer += "/"
    values = [("$sm_loc", drive_strip(slashes(mailer + "blat.exe"))), ("$your_name", settings["UserName"]),
              ("$company_name", settings["Company"]), ("$phone_number", settings["Phone"]),
              ("$contact_email", settings["ContactEmail"]), ("$admin_email", settings["AdminEmail"]),
              ("$kavrelRoot", slashes(settings["RootDirectory"])), ("$imageURL", settings["ImageUrl"]),
              ("$admin_notification_sender", settings["AdminEmail"]),
              ("$admin_notification_recipient", settings["ContactEmail"])]
    lines = []
    for line in template.replace(b"\r\n", b"\n").decode().splitlines():
        for name, value in values:
            if line.startswith(name):
                line = f"{line} = '{value}';"
                break
        lines.append(line)
    return "".join(line + "\r\n" for line in lines).encode()


def expected_summary(settings, date):
    s = dict(settings, RootDirectory=slashes(settings["RootDirectory"]))
    rows = [("-" * 60,), ("-------------- Kavrel Installation Summary -------------",), ("-" * 60,), ("",),
            ("Installation Date", f"{date.month}/{date.day}/{date.year}"),
            ("Base Directory", s["BaseDirectory"]), ("Installation Directory", s["InstallationDirectory"]),
            ("Image URL", s["ImageUrl"]), ("Kavrel Root Directory", s["RootDirectory"]),
            ("BLAT (mail utility dir)", s["MailerDirectory"]), ("SMTP Server Address", s["SmtpServer"]), ("",),
            ("User Name", s["UserName"]), ("Company", s["Company"]), ("Phone", s["Phone"]),
            ("Contact Email", s["ContactEmail"]), ("Admin Email", s["AdminEmail"]), ("",)]
    return "".join((row[0] if len(row) == 1 else f"{row[0]:<25}: {row[1]}") + "\r\n" for row in rows).encode()


def expected_installation(settings, product, summary, join=windows_join):
    """The files of an installation of product with installation_settings() below a common root
    (paths joined by join), keyed by their path relative to that root, given the summary that was
    written (its date is the day's)."""
    header = ("# Installed by kavrel-install: the configuration of this installation.\n"
              f"$main::kavrel_config = '{slashes(join(settings['RootDirectory'], 'kavrel.cfg'))}';\n").encode()
    files = {}
    for name in sorted(os.listdir(os.path.join(product, "cgi-bin"))):
        with open(os.path.join(product, "cgi-bin", name), "rb") as f:
            files[os.path.join("www", "cgi-bin", name)] = header + f.read()
    main = join(settings["InstallationDirectory"], "main.pl")
    files[os.path.join("www", "cgi-bin", "KavrelB.pl")] = f'do "{drive_strip(slashes(main))}"; die $@ if $@;'.encode()
    with open(os.path.join(product, "kavrel.cfg.in"), "rb") as f:
        files[os.path.join("kavrel", "kavrel.cfg")] = expected_config(f.read(), settings)
    files[os.path.join("kavrel", "kavrel.pwd")] = PASSWORD.encode()
    files[os.path.join("kavrel", "install-summary.txt")] = summary
    return files


def fnv1a(data):
    """The 64-bit FNV-1a checksum of data, in hex, as kavrel-install writes it."""
    digest = 0xcbf29ce484222325
    for byte in data:
        digest = ((digest ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{digest:016x}"


def signed(lines):
    """A journal or a manifest as kavrel-install writes it: its lines, their checksum, an end line."""
    return f"{lines}sum {fnv1a(lines.encode())}\nend\n"
