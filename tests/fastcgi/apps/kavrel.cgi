# The address under which the web server runs the applications.
