fk-effect tex
